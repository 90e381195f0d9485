/*
 * Turns runtime error codes into IoError: system codes by number, all others by message text.
 */
#include "engine/asio_error.hpp"

namespace kelvane {

IoError io_error_from(const asio::error_code& ec) {
    if (ec.category() == asio::system_category()) return IoError::from_os(ec.value());
    return IoError::with_text(IoErrorKind::Other, ec.message());
}

}  // namespace kelvane
