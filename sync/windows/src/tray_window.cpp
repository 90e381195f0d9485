/*
 * Drives the message-only window behind the tray icon: tray_window_proc turns a right click into a
 * popup menu, a double click into showing or hiding the log window, and the menu's commands into
 * showing the log or exiting. Exiting asks first while a sync runs, then posts a quit message that
 * ends the tray thread's message loop.
 */
#include "tray_window.hpp"

#include "log_window.hpp"
#include "log_window_handle.hpp"
#include "sync_core/ui_state.hpp"
#include "window_names.hpp"

#include <memory>
#include <type_traits>

namespace sync_windows {
namespace {

// Lets MenuHandle destroy the popup menu on every return from show_tray_menu.
struct MenuDeleter {
    void operator()(HMENU menu) const noexcept { ::DestroyMenu(menu); }
};
using MenuHandle = std::unique_ptr<std::remove_pointer_t<HMENU>, MenuDeleter>;

void show_tray_menu(HWND tray_window) {
    POINT cursor{};
    ::GetCursorPos(&cursor);
    const MenuHandle menu(::CreatePopupMenu());
    if (!menu) return;
    ::InsertMenuW(menu.get(), static_cast<UINT>(-1), MF_BYPOSITION, IDM_SHOW_LOG, kMenuShowLog);
    ::InsertMenuW(menu.get(), static_cast<UINT>(-1), MF_BYPOSITION, IDM_EXIT, kMenuExit);
    // Without the owner in the foreground the menu would stay open after a click elsewhere.
    ::SetForegroundWindow(tray_window);
    ::TrackPopupMenu(menu.get(), TPM_RIGHTBUTTON, cursor.x, cursor.y, 0, tray_window, nullptr);
}

void toggle_log_window() {
    const HWND log = current_log_window();
    // Nothing to toggle before the tray thread publishes the log window, or when the window could
    // not be created and nullptr was published.
    if (log == nullptr) return;
    if (::IsWindowVisible(log))
        ::ShowWindow(log, SW_HIDE);
    else
        show_log_window();
}

// Exiting during a sync leaves partial downloads behind (resumed on the next start), so it asks first,
// with No as the default answer.
void request_exit() {
    // The message box is shown only while syncing; otherwise the && skips it and the quit message
    // is posted at once.
    if (sync_common::sync_in_progress() &&
        ::MessageBoxW(current_log_window(), kExitWarningText, kExitWarningCaption,
                      MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2 | MB_TOPMOST) == IDNO)
        return;
    ::PostQuitMessage(0);
}

}  // namespace

LRESULT CALLBACK tray_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_TRAYICON:
        if (lparam == WM_RBUTTONUP)
            show_tray_menu(window);
        else if (lparam == WM_LBUTTONDBLCLK)
            toggle_log_window();
        // Any other icon notification is ignored and answered with 0.
        return 0;
    case WM_COMMAND:
        if (LOWORD(wparam) == IDM_SHOW_LOG)
            show_log_window();
        else if (LOWORD(wparam) == IDM_EXIT)
            request_exit();
        return 0;
    // Destroying the tray window also ends the message loop, the same way the Exit command does.
    case WM_DESTROY: ::PostQuitMessage(0); return 0;
    default: return ::DefWindowProcW(window, message, wparam, lparam);
    }
}

void register_tray_window_class(HINSTANCE instance) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = tray_window_proc;
    wc.hInstance = instance;
    wc.lpszClassName = kTrayWindowClass;
    ::RegisterClassExW(&wc);
}

HWND create_tray_window(HINSTANCE instance) {
    // HWND_MESSAGE makes it a message-only window that is never shown, so its style, size and
    // position are all 0.
    return ::CreateWindowExW(0, kTrayWindowClass, kTrayWindowName, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance,
                             nullptr);
}

}  // namespace sync_windows
