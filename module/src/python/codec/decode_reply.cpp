/*
 * Decodes a reply by trying three readings in turn: JSON through the Python-object builder, then
 * UTF-8 text, then raw bytes. Each failed attempt's error is cleared before the next one, so none
 * reaches the caller.
 */
#include "codec/decode_reply.hpp"

#include "binding/fault.hpp"
#include "codec/json_to_python.hpp"
#include "core/json_reader.hpp"

namespace kelvane {

py::Ref decode_reply(std::string_view reply) {
    json_to_python builder;
    if (py::Ref value = read_json(reply, builder)) return value;
    PyErr_Clear();  // a builder failure only means "not JSON"

    const auto size = static_cast<Py_ssize_t>(reply.size());
    if (py::Ref text = py::Ref::steal(PyUnicode_DecodeUTF8(reply.data(), size, nullptr))) return text;
    PyErr_Clear();
    py::Ref bytes = py::Ref::steal(PyBytes_FromStringAndSize(reply.data(), size));
    if (!bytes) internal_fault("could not create the bytes object of a reply");
    return bytes;
}

}  // namespace kelvane
