/*
 * Registers, creates, shows and runs the log window. Each WM_PAINT reads a fresh LogWindowView and
 * draws it. A timer with SPEED_TIMER_ID advances the speed meter and forces a repaint. Closing
 * only hides the window while a sync is in progress, and otherwise kills the timer and ends the
 * thread's message loop.
 */
#include "log_window.hpp"

#include "log_window_handle.hpp"
#include "log_window_paint.hpp"
#include "resource_ids.h"
#include "speed_meter.hpp"
#include "sync_core/ui_state.hpp"
#include "window_names.hpp"

#include <chrono>

namespace sync_windows {
namespace {

// A null dc means there is nothing to paint and no EndPaint to pair. BeginPaint and EndPaint
// validate the update region, without which WM_PAINT would keep arriving.
void paint(HWND window) {
    PAINTSTRUCT ps{};
    const HDC dc = ::BeginPaint(window, &ps);
    if (dc == nullptr) return;
    RECT client{};
    ::GetClientRect(window, &client);
    paint_log_window(dc, client, read_log_window_view());
    ::EndPaint(window, &ps);
}

void on_close(HWND window) {
    if (sync_common::sync_in_progress()) {
        // Closing must not cut a sync off: the window only hides, and the tray brings it back.
        ::ShowWindow(window, SW_HIDE);
        return;
    }
    ::KillTimer(window, SPEED_TIMER_ID);
    // The tray thread destroys the window once its message loop has ended.
    ::PostQuitMessage(0);
}

}  // namespace

LRESULT CALLBACK log_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_PAINT: paint(window); return 0;
    case WM_CLOSE: on_close(window); return 0;
    // A window destroyed by other means goes through the same teardown as a close, so the tray
    // thread's loop still ends.
    case WM_DESTROY:
        ::KillTimer(window, SPEED_TIMER_ID);
        ::PostQuitMessage(0);
        return 0;
    case WM_TIMER:
        if (wparam == SPEED_TIMER_ID) {
            // InvalidateRect with erase TRUE lets the class brush clear the old bar and figures
            // before the new speed is drawn.
            speed_step(sync_common::progress_state, std::chrono::steady_clock::now());
            ::InvalidateRect(window, nullptr, TRUE);
        }
        return 0;
    default: return ::DefWindowProcW(window, message, wparam, lparam);
    }
}

void register_log_window_class(HINSTANCE instance, HBRUSH background) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    // No CS_HREDRAW or CS_VREDRAW; the window has a fixed size.
    wc.style = 0;
    wc.lpfnWndProc = log_window_proc;
    wc.hInstance = instance;
    wc.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(IDI_APP_ICON));
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = background;
    wc.lpszClassName = kLogWindowClass;
    ::RegisterClassExW(&wc);
}

HWND create_log_window(HINSTANCE instance) {
    // Centred on the primary screen: with a 1920-pixel screen and a 400-pixel width, x would be
    // 760.
    const int x = (::GetSystemMetrics(SM_CXSCREEN) - kLogWindowWidth) / 2;
    const int y = (::GetSystemMetrics(SM_CYSCREEN) - kLogWindowHeight) / 2;
    // No WS_THICKFRAME and no WS_VISIBLE, so the window cannot be resized and stays hidden until
    // show_log_window or ShowWindow.
    return ::CreateWindowExW(0, kLogWindowClass, kLogWindowTitle, WS_CAPTION | WS_SYSMENU, x, y, kLogWindowWidth,
                             kLogWindowHeight, nullptr, nullptr, instance, nullptr);
}

void show_log_window() {
    // The handle comes from the atomic, so any thread can call this.
    const HWND window = current_log_window();
    if (window == nullptr) return;
    ::ShowWindow(window, SW_SHOW);
    ::SetForegroundWindow(window);
    ::InvalidateRect(window, nullptr, TRUE);
}

}  // namespace sync_windows
