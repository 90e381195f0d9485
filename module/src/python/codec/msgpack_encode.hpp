#pragma once
// MessagePack encoding of Python values: None, bool, int, float, bytes, bytearray, str, list, tuple and dict.

#include "binding/compat.hpp"
#include "core/byte_buffer.hpp"

namespace kelvane {

// Appends the encoding of `value` to `out`. False with the Python error set: TypeError for an unsupported type,
// OverflowError for an int outside -2^63..2^64-1 or a length above 2^32-1, RecursionError for nesting deeper than the
// interpreter's recursion limit (a value that contains itself included), RuntimeError for a container that changed
// size while it was encoded, or the UnicodeEncodeError of a str that is not valid UTF-8. On failure the bytes already
// appended are garbage; callers drop the buffer.
bool encode_msgpack(ByteBuffer& out, PyObject* value);

}  // namespace kelvane
