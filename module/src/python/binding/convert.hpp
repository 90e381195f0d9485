#pragma once
// Conversions of Python arguments into native values. Each returns false with the Python error set.

#include "binding/compat.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvane::py {

// A `str` (or subclass) as strict UTF-8. The view lives as long as the object.
bool utf8_view(PyObject* object, std::string_view& out);
bool to_utf8(PyObject* object, std::string& out);
// None, or a `str` as strict UTF-8.
bool to_optional_utf8(PyObject* object, std::optional<std::string>& out);
// An integer (or object with __index__) as a signed 32-bit value, then as a 16-bit port.
bool to_port(PyObject* object, std::uint16_t& out);
// An integer (or object with __index__) as an unsigned 64-bit value.
bool to_u64(PyObject* object, std::uint64_t& out);

}  // namespace kelvane::py
