#include "core/io_error.hpp"

#include <cerrno>
#include <memory>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

namespace kelvane {

namespace {

const char* kind_description(IoErrorKind kind) noexcept {
    switch (kind) {
    case IoErrorKind::TimedOut: return "timed out";
    case IoErrorKind::InvalidData: return "invalid data";
    case IoErrorKind::UnexpectedEof: return "unexpected end of file";
    case IoErrorKind::WriteZero: return "write zero";
    case IoErrorKind::Other: break;
    }
    return "other error";
}

#ifdef _WIN32
// Windows codes whose meaning is a time-out, whatever subsystem reported them.
constexpr int kWindowsTimeoutCodes[] = {121,  258,  594,  995,  1053,  1121,  1460,  5910, 7012,
                                        7040, 8014, 8226, 9705, 10060, 13805, 15402, 15403};
#endif

bool os_code_is_timeout(int code) noexcept {
#ifdef _WIN32
    for (int c : kWindowsTimeoutCodes) {
        if (c == code) return true;
    }
    return false;
#else
    // A socket time-out (SO_RCVTIMEO/SO_SNDTIMEO) surfaces as EAGAIN/EWOULDBLOCK; a TCP-level one as ETIMEDOUT.
    return code == ETIMEDOUT || code == EAGAIN || code == EWOULDBLOCK;
#endif
}

// The system's own message for an error code.
std::string os_error_text(int code) {
#ifdef _WIN32
    // The system's table, which also holds the Winsock codes; messages end with a line break that is not part of them.
    wchar_t* text = nullptr;
    const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                         FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0,
                                     nullptr);
    if (n == 0 || text == nullptr) return "Unknown error " + std::to_string(code);
    std::unique_ptr<wchar_t, decltype(&::LocalFree)> owned(text, &::LocalFree);
    int length = static_cast<int>(n);
    while (length > 0 && (text[length - 1] == L'\r' || text[length - 1] == L'\n' || text[length - 1] == L' ')) {
        --length;
    }
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, length, utf8.data(), size, nullptr, nullptr);
    return utf8;
#else
    return std::system_category().message(code);
#endif
}

}  // namespace

std::string io_error_display(const IoError& error) {
    if (error.os_code) {
        return os_error_text(*error.os_code) + " (os error " + std::to_string(*error.os_code) + ")";
    }
    if (!error.text.empty()) return error.text;
    return kind_description(error.kind);
}

bool io_error_is_timeout(const IoError& error) noexcept {
    if (error.kind == IoErrorKind::TimedOut) return true;
    return error.os_code && os_code_is_timeout(*error.os_code);
}

}  // namespace kelvane
