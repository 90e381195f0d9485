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
