#pragma once
// How the window code reaches the shared state it needs besides the progress counters: the log
// window's handle and whether a sync is running.

#include "win32.hpp"

#include "sync_core/ui_state.hpp"

#include <mutex>

namespace sync_windows {

inline HWND current_log_window() noexcept {
    return static_cast<HWND>(sync_common::ui_state.log_window.load());
}

inline void publish_log_window(HWND window) noexcept { sync_common::ui_state.log_window.store(window); }

// Taken under the lock and released at once, so that no message box or drawing waits with it held.
inline bool sync_in_progress() {
    auto& ui = sync_common::ui_state;
    const std::lock_guard lock(ui.ui_mutex);
    return ui.syncing;
}

}  // namespace sync_windows
