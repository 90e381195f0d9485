#pragma once
// The message-only window behind the tray icon: it receives the icon's mouse notifications and the
// commands of its popup menu.

#include "sync_core/windows_headers.hpp"

namespace sync_windows {

LRESULT CALLBACK tray_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

void register_tray_window_class(HINSTANCE instance);

// A message-only window (parent HWND_MESSAGE); nullptr on failure.
HWND create_tray_window(HINSTANCE instance);

}  // namespace sync_windows
