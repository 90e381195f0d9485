#pragma once
// The log window's handle, for the threads that did not make the window: the tray thread publishes it once
// the window exists; the main thread's wait, the window procedures and the display read it. The display
// is how the sync core's log and progress changes reach the window. What the window shows is kept by the
// core, which knows no windows (sync_core/ui_state.hpp, sync_core/progress_state.hpp).

#include "sync_core/sync_display.hpp"
#include "sync_core/windows_headers.hpp"

#include <atomic>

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

}  // namespace sync_windows
