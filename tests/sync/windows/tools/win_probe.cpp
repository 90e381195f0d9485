// A console helper for the end-to-end tests, run under Wine beside kelvane-sync.exe: it finds the
// program's windows, posts them messages the way the shell and the user would, captures the log
// window's pixels, and reads a file as any program opening it by name would. Every wait is bounded;
// the result is printed as "key=value" words on one line and the exit code says whether the
// condition was met (0) or not (1); 2 is a usage error.

#include "window_names.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace sync_windows;

constexpr DWORD kPollMs = 20;

HWND find_log_window() { return ::FindWindowW(kLogWindowClass, kLogWindowTitle); }
HWND find_tray_window() { return ::FindWindowExW(HWND_MESSAGE, nullptr, kTrayWindowClass, nullptr); }
HWND find_warning_box() { return ::FindWindowW(L"#32770", kExitWarningCaption); }

// Polls `condition` until it holds or `timeout_ms` passes; whether it held.
template <typename Condition>
bool wait_until(Condition condition, DWORD timeout_ms) {
    const ULONGLONG deadline = ::GetTickCount64() + timeout_ms;
    for (;;) {
        if (condition()) return true;
        if (::GetTickCount64() >= deadline) return false;
        ::Sleep(kPollMs);
    }
}

template <typename Find>
HWND wait_for(Find find, DWORD timeout_ms) {
    HWND window = nullptr;
    wait_until([&] { return (window = find()) != nullptr; }, timeout_ms);
    return window;
}

int describe(HWND window) {
    if (window == nullptr) {
        std::puts("found=0");
        return 1;
    }
    RECT frame{};
    RECT client{};
    ::GetWindowRect(window, &frame);
    ::GetClientRect(window, &client);
    POINT origin{0, 0};
    ::ClientToScreen(window, &origin);
    std::printf(
        "found=1 visible=%d foreground=%d x=%ld y=%ld width=%ld height=%ld client_x=%ld client_y=%ld "
        "client_width=%ld client_height=%ld style=0x%08lx screen_width=%d screen_height=%d\n",
        ::IsWindowVisible(window) ? 1 : 0, ::GetForegroundWindow() == window ? 1 : 0, frame.left, frame.top,
        frame.right - frame.left, frame.bottom - frame.top, origin.x, origin.y, client.right, client.bottom,
        static_cast<unsigned long>(::GetWindowLongW(window, GWL_STYLE)), ::GetSystemMetrics(SM_CXSCREEN),
        ::GetSystemMetrics(SM_CYSCREEN));
    return 0;
}

int wait_visibility(bool visible, DWORD timeout_ms) {
    const HWND window = wait_for(find_log_window, timeout_ms);
    if (window == nullptr) return describe(nullptr);
    const bool reached = wait_until([&] { return (::IsWindowVisible(window) != FALSE) == visible; }, timeout_ms);
    describe(window);
    return reached ? 0 : 1;
}

int post(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (window == nullptr || !::PostMessageW(window, message, wparam, lparam)) {
        std::puts("posted=0");
        return 1;
    }
    std::puts("posted=1");
    return 0;
}

// Right-clicks the tray icon (as the shell reports it), waits for the popup menu and picks its item at
// `position` (1-based) with the keyboard, as a user can.
int tray_menu(int position, DWORD timeout_ms) {
    if (post(find_tray_window(), WM_TRAYICON, 1, WM_RBUTTONUP) != 0) return 1;
    const HWND menu = wait_for(
        [] {
            const HWND m = ::FindWindowW(L"#32768", nullptr);
            return m != nullptr && ::IsWindowVisible(m) ? m : nullptr;
        },
        timeout_ms);
    if (menu == nullptr) {
        std::puts("menu=0");
        return 1;
    }
    for (int i = 0; i < position; ++i) ::PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
    ::PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
    const bool closed = wait_until([menu] { return !::IsWindowVisible(menu); }, timeout_ms);
    std::printf("menu=1 closed=%d\n", closed ? 1 : 0);
    return closed ? 0 : 1;
}

// Waits until the log window is visible and the foreground window (the show sequence's last effect).
int wait_foreground(DWORD timeout_ms) {
    const HWND window = wait_for(find_log_window, timeout_ms);
    if (window == nullptr) return describe(nullptr);
    const bool reached = wait_until([&] { return ::IsWindowVisible(window) && ::GetForegroundWindow() == window; },
                                    timeout_ms);
    describe(window);
    return reached ? 0 : 1;
}

// The log window's client area as a 24-bit bottom-up BMP.
int capture(const char* file) {
    const HWND window = find_log_window();
    if (window == nullptr) return describe(nullptr);
    RECT client{};
    ::GetClientRect(window, &client);
    const int width = client.right;
    const int height = client.bottom;

    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    const int stride = (width * 3 + 3) & ~3;
    std::vector<unsigned char> pixels(static_cast<std::size_t>(stride) * static_cast<std::size_t>(height));

    const HDC window_dc = ::GetDC(window);
    const HDC memory_dc = ::CreateCompatibleDC(window_dc);
    const HBITMAP bitmap = ::CreateCompatibleBitmap(window_dc, width, height);
    const HGDIOBJ previous = ::SelectObject(memory_dc, bitmap);
    const bool copied = ::BitBlt(memory_dc, 0, 0, width, height, window_dc, 0, 0, SRCCOPY) != FALSE;
    ::SelectObject(memory_dc, previous);
    const int rows = ::GetDIBits(memory_dc, bitmap, 0, static_cast<UINT>(height), pixels.data(), &info, DIB_RGB_COLORS);
    ::DeleteObject(bitmap);
    ::DeleteDC(memory_dc);
    ::ReleaseDC(window, window_dc);
    if (!copied || rows != height) {
        std::puts("captured=0");
        return 1;
    }

    BITMAPFILEHEADER head{};
    head.bfType = 0x4D42;  // "BM"
    head.bfOffBits = sizeof head + sizeof info.bmiHeader;
    head.bfSize = head.bfOffBits + static_cast<DWORD>(pixels.size());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(&head), sizeof head);
    out.write(reinterpret_cast<const char*>(&info.bmiHeader), sizeof info.bmiHeader);
    out.write(reinterpret_cast<const char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
    if (!out) {
        std::puts("captured=0");
        return 1;
    }
    std::printf("captured=1 width=%d height=%d\n", width, height);
    return 0;
}

// The exit warning: its caption is known; report which of its buttons is the default push button.
int warning(DWORD timeout_ms) {
    const HWND box = wait_for(find_warning_box, timeout_ms);
    if (box == nullptr) return describe(nullptr);
    const auto is_default = [box](int id) {
        const HWND button = ::GetDlgItem(box, id);
        return button != nullptr && (::GetWindowLongW(button, GWL_STYLE) & 0x0F) == BS_DEFPUSHBUTTON;
    };
    std::printf("found=1 default_button=%s\n", is_default(IDNO) ? "no" : is_default(IDYES) ? "yes" : "other");
    return 0;
}

int wait_warning_gone(DWORD timeout_ms) {
    const bool gone = wait_until([] { return find_warning_box() == nullptr; }, timeout_ms);
    std::printf("gone=%d\n", gone ? 1 : 0);
    return gone ? 0 : 1;
}

int answer_warning(bool yes) {
    const HWND box = find_warning_box();
    return post(box, WM_COMMAND, MAKEWPARAM(yes ? IDYES : IDNO, BN_CLICKED), 0);
}

// The bytes of the file that `path` opens, as any program opening it by name would get them.
int read_file(const char* path) {
    const HANDLE file = ::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::puts("opened=0");
        return 1;
    }
    std::string hex;
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        for (DWORD i = 0; i < got; ++i) {
            char byte[3];
            std::snprintf(byte, sizeof byte, "%02x", static_cast<unsigned char>(buffer[i]));
            hex += byte;
        }
    }
    ::CloseHandle(file);
    std::printf("opened=1 bytes=%s\n", hex.c_str());
    return 0;
}

DWORD milliseconds(const char* text) { return static_cast<DWORD>(std::strtoul(text, nullptr, 10)); }

int usage() {
    std::fputs(
        "usage: win_probe find MS | wait-visible 0|1 MS | wait-foreground MS | close\n"
        "                 | tray-dblclick | tray-menu POSITION | shell-tray\n"
        "                 | capture FILE.bmp | warning MS | warning-gone MS | answer yes|no | read PATH\n",
        stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string command = argv[1];
    if (command == "find" && argc == 3) return describe(wait_for(find_log_window, milliseconds(argv[2])));
    if (command == "wait-visible" && argc == 4) return wait_visibility(argv[2][0] == '1', milliseconds(argv[3]));
    if (command == "shell-tray" && argc == 2) return describe(::FindWindowW(nullptr, L"Wine System Tray"));
    if (command == "wait-foreground" && argc == 3) return wait_foreground(milliseconds(argv[2]));
    if (command == "close" && argc == 2) return post(find_log_window(), WM_CLOSE, 0, 0);
    if (command == "tray-dblclick" && argc == 2) return post(find_tray_window(), WM_TRAYICON, 1, WM_LBUTTONDBLCLK);
    if (command == "tray-menu" && argc == 3) return tray_menu(std::atoi(argv[2]), 5000);
    if (command == "capture" && argc == 3) return capture(argv[2]);
    if (command == "warning" && argc == 3) return warning(milliseconds(argv[2]));
    if (command == "warning-gone" && argc == 3) return wait_warning_gone(milliseconds(argv[2]));
    if (command == "answer" && argc == 3) return answer_warning(std::strcmp(argv[2], "yes") == 0);
    if (command == "read" && argc == 3) return read_file(argv[2]);
    return usage();
}
