#pragma once
// The small fixed-size window that shows the log, the progress bar and the hardware id.

#include "sync_core/windows_headers.hpp"

namespace sync_windows {

LRESULT CALLBACK log_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Registers CustomLogWindowClass with the program's icon and `background` as its erase brush.
void register_log_window_class(HINSTANCE instance, HBRUSH background);

// Creates the log window centred on the primary screen (hidden until shown); nullptr on failure.
HWND create_log_window(HINSTANCE instance);

// Shows the log window, brings it to the foreground and redraws it whole. Does nothing without one.
void show_log_window();

}  // namespace sync_windows
