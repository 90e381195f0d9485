#pragma once
// Error codes of the asynchronous runtime as the engine's I/O errors.

#include "core/io_error.hpp"

#include <asio/error_code.hpp>

namespace kelvane {

// System codes keep their number (and so the system's text); codes of other categories keep their text.
IoError io_error_from(const asio::error_code& ec);

}  // namespace kelvane
