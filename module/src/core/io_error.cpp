#include "core/io_error.hpp"

#include <cerrno>
#include <system_error>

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

}  // namespace

std::string io_error_display(const IoError& error) {
    if (error.os_code) {
        return std::system_category().message(*error.os_code) + " (os error " + std::to_string(*error.os_code) +
               ")";
    }
    if (!error.text.empty()) return error.text;
    return kind_description(error.kind);
}

bool io_error_is_timeout(const IoError& error) noexcept {
    if (error.kind == IoErrorKind::TimedOut) return true;
    return error.os_code && os_code_is_timeout(*error.os_code);
}

}  // namespace kelvane
