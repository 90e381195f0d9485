/*
 * Turns I/O failures into client errors and renders a client error as a prefix naming its kind,
 * followed by its message.
 */
#include "core/client_error.hpp"

namespace kelvane {

ClientError classify_io_error(IoError error) {
    // A timeout is recognised only by io_error_is_timeout; every other I/O error counts as a
    // connection failure.
    const ErrorKind kind = io_error_is_timeout(error) ? ErrorKind::Timeout : ErrorKind::Connection;
    return ClientError{kind, io_error_display(error)};
}

std::string client_error_display(const ClientError& error) {
    // Other keeps this generic prefix, which is also what any kind not listed below receives.
    const char* prefix = "KelvaneError: ";
    switch (error.kind) {
    case ErrorKind::Connection: prefix = "ConnectionError: "; break;
    case ErrorKind::Timeout: prefix = "TimeoutError: "; break;
    case ErrorKind::Authentication: prefix = "AuthenticationError: "; break;
    case ErrorKind::Other: break;
    }
    return prefix + error.message;
}

}  // namespace kelvane
