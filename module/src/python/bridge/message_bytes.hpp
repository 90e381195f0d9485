#pragma once
// The `message` argument of send_sync and send: bytes, bytearray or a sequence of ints 0..255.

#include "binding/compat.hpp"

#include <optional>
#include <string>

namespace kelvane {

// The message's bytes; nullopt with the Python error set (noted "while processing 'message'").
std::optional<std::string> message_to_bytes(PyObject* message);

}  // namespace kelvane
