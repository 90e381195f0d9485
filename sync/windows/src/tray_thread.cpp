#include "tray_thread.hpp"

#include "gdi_handles.hpp"
#include "log_window.hpp"
#include "log_window_handle.hpp"
#include "log_window_paint.hpp"
#include "resource_ids.h"
#include "tray_window.hpp"
#include "window_names.hpp"

#include <shellapi.h>

#include <cwchar>
#include <exception>
#include <iostream>

namespace sync_windows {
namespace {

NOTIFYICONDATAW make_tray_icon(HINSTANCE instance, HWND tray_window) {
    NOTIFYICONDATAW icon{};
    icon.cbSize = sizeof icon;
    icon.hWnd = tray_window;
    icon.uID = 1;
    icon.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    icon.uCallbackMessage = WM_TRAYICON;
    icon.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(IDI_APP_ICON));
    if (icon.hIcon == nullptr) icon.hIcon = ::LoadIconW(nullptr, IDI_APPLICATION);
    std::wcsncpy(icon.szTip, kTrayTip, std::size(icon.szTip) - 1);
    return icon;
}

void run_tray() {
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);

    register_tray_window_class(instance);
    const HWND tray_window = create_tray_window(instance);

    NOTIFYICONDATAW tray_icon = make_tray_icon(instance, tray_window);
    ::Shell_NotifyIconW(NIM_ADD, &tray_icon);

    BrushHandle background_brush(::CreateSolidBrush(kBackgroundColour));
    register_log_window_class(instance, background_brush.get());
    const HWND log_window = create_log_window(instance);
    // From here on the main thread may stop waiting and log lines repaint the window.
    publish_log_window(log_window);

    if (log_window != nullptr) {
        ::SetTimer(log_window, SPEED_TIMER_ID, kSpeedTimerPeriodMs, nullptr);
        ::ShowWindow(log_window, SW_SHOW);
        ::UpdateWindow(log_window);
    }

    MSG message{};
    // GetMessageW gives -1 on an error; treating that as a message would spin for ever.
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }

    if (log_window != nullptr) ::DestroyWindow(log_window);
    background_brush.reset();
    ::Shell_NotifyIconW(NIM_DELETE, &tray_icon);
}

}  // namespace

unsigned __stdcall tray_thread(void*) {
    try {
        run_tray();
    } catch (const std::exception& e) {
        std::cerr << "EXCEPTION in tray_thread: " << e.what() << std::endl;
    } catch (...) {
        std::cerr << "UNKNOWN EXCEPTION in tray_thread" << std::endl;
    }
    // Ends every thread, a running sync's workers included; their .part files resume next time.
    ::ExitProcess(0);
}

}  // namespace sync_windows
