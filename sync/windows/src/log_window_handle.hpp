#pragma once
// How the window code reaches the shared state it needs besides the progress counters: the log
// window's handle and whether a sync is running.

#include "sync_core/sync_display.hpp"
#include "sync_core/ui_state.hpp"
#include "sync_core/windows_headers.hpp"

#include <atomic>
#include <mutex>

namespace sync_windows {

// Set by the tray thread once it has created the log window; read by the main thread's wait, the
// display's repaints and the window procedures.
inline std::atomic<HWND> log_window_handle{nullptr};

inline HWND current_log_window() noexcept { return log_window_handle.load(); }

inline void publish_log_window(HWND window) noexcept { log_window_handle.store(window); }

// What the sync core tells the program: a changed log repaints the log window (when there is one yet).
class LogWindowDisplay final : public sync_common::SyncDisplay {
public:
    void log_changed() noexcept override {
        if (const HWND window = current_log_window()) ::InvalidateRect(window, nullptr, TRUE);
    }
    // The window's 500 ms timer repaints the bar and the speed together; a repaint per received piece
    // would only flood the window's queue.
    void progress_changed() noexcept override {}
};

// Taken under the lock and released at once, so that no message box or drawing waits with it held.
inline bool sync_in_progress() {
    auto& ui = sync_common::ui_state;
    const std::lock_guard lock(ui.ui_mutex);
    return ui.syncing;
}

}  // namespace sync_windows
