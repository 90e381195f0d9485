#pragma once
// Turns the data bytes of a reply into the Python object the caller receives.

#include "binding/ref.hpp"

#include <string_view>

namespace kelvane {

// The value of the reply when it is exactly one JSON document; otherwise the whole reply as a `str` when it is valid
// UTF-8, else as `bytes`. Never raises; the thread must be attached to the interpreter.
py::Ref decode_reply(std::string_view reply);

}  // namespace kelvane
