/*
 * One shared UI state; sync_in_progress reads its syncing flag under ui_mutex.
 */
#include "sync_core/ui_state.hpp"

namespace sync_common {

UiState ui_state;

bool sync_in_progress() {
    const std::lock_guard lock(ui_state.ui_mutex);
    return ui_state.syncing;
}

}  // namespace sync_common
