#include "single_instance.hpp"

#include "window_names.hpp"

namespace sync_windows {

InstanceMutex::InstanceMutex() {
    mutex_ = ::CreateMutexW(nullptr, TRUE, kInstanceMutexName);
    first_ = mutex_ != nullptr && ::GetLastError() != ERROR_ALREADY_EXISTS;
    if (!first_ && mutex_ != nullptr) {
        ::CloseHandle(mutex_);
        mutex_ = nullptr;
    }
}

InstanceMutex::~InstanceMutex() {
    if (mutex_ == nullptr) return;
    ::ReleaseMutex(mutex_);
    ::CloseHandle(mutex_);
}

bool raise_first_instance_window() {
    const HWND window = ::FindWindowW(kLogWindowClass, kLogWindowTitle);
    if (window == nullptr) return false;
    constexpr UINT keep_place = SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE;
    ::ShowWindow(window, SW_SHOW);
    ::ShowWindow(window, SW_RESTORE);
    // Topmost and back again lifts the window above others even when this process may not take the
    // foreground itself.
    ::SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, keep_place);
    ::SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, keep_place);
    ::SetForegroundWindow(window);
    return true;
}

}  // namespace sync_windows
