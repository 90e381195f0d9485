#pragma once
// A failure of the request engine, as a value. It becomes a Python exception only at the module's boundary.

#include <cstdint>
#include <string>

namespace kelvane {

enum class ErrorKind : std::uint8_t {
    Connection = 0,
    Timeout = 1,
    Authentication = 2,
    Other = 3,
};

struct ClientError {
    ErrorKind kind;
    std::string message;
};

}  // namespace kelvane

#include "core/io_error.hpp"

namespace kelvane {

// Timeout when the I/O error is a time-out, otherwise Connection; the message is the error's display text.
ClientError classify_io_error(IoError error);

// The kind's display prefix ("ConnectionError: ", ...) followed by the message.
std::string client_error_display(const ClientError& error);

}  // namespace kelvane
