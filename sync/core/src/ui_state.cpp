#include "sync_core/ui_state.hpp"

namespace sync_common {

UiState ui_state;

}  // namespace sync_common
