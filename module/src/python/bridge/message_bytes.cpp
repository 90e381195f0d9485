/*
 * Turns the Python `message` into a std::string of raw bytes. Bytes and bytearray objects are
 * copied whole, a str is refused, and any other sequence is iterated item by item, each item an
 * integer from 0 to 255. Every failure leaves its Python error set, and message_to_bytes adds the
 * "message" parameter note once.
 */
#include "bridge/message_bytes.hpp"

#include "binding/errors.hpp"
#include "binding/ref.hpp"

namespace kelvane {

namespace {

std::optional<std::string> bytearray_bytes(PyObject* message) {
    // Another thread may resize the bytearray meanwhile in the free-threaded build.
    py::CriticalSection section(message);
    return std::string(PyByteArray_AsString(message), static_cast<std::size_t>(PyByteArray_Size(message)));
}

std::optional<std::string> sequence_bytes(PyObject* message) {
    std::string out;
    const Py_ssize_t hint = PyObject_Length(message);
    if (hint < 0) {
        PyErr_Clear();  // the length only reserves space
    } else {
        out.reserve(static_cast<std::size_t>(hint));
    }
    py::Ref iterator = py::Ref::steal(PyObject_GetIter(message));
    if (!iterator) return std::nullopt;
    while (py::Ref item = py::Ref::steal(PyIter_Next(iterator.get()))) {
        const long value = PyLong_AsLong(item.get());  // uses __index__; raises TypeError for non-integers
        if (value == -1 && PyErr_Occurred()) return std::nullopt;
        // An integer outside a byte, such as 256 or -1, raises OverflowError, while 255 is stored
        // as the char 0xFF.
        if (value < 0 || value > 255) {
            PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
            return std::nullopt;
        }
        out.push_back(static_cast<char>(value));
    }
    // PyIter_Next returns null both at the end of the sequence and on an error, and only an error
    // leaves an exception set.
    if (PyErr_Occurred()) return std::nullopt;
    return out;
}

std::optional<std::string> convert(PyObject* message) {
    if (PyBytes_Check(message)) {
        return std::string(PyBytes_AsString(message), static_cast<std::size_t>(PyBytes_Size(message)));
    }
    if (PyByteArray_Check(message)) return bytearray_bytes(message);
    // A str passes PySequence_Check, so it is refused here, before the generic path would iterate
    // its characters.
    if (PyUnicode_Check(message)) {
        PyErr_SetString(PyExc_TypeError, "'str' object cannot be converted to a byte sequence");
        return std::nullopt;
    }
    if (!PySequence_Check(message)) {
        py::set_not_instance_error(message, "Sequence");
        return std::nullopt;
    }
    return sequence_bytes(message);
}

}  // namespace

std::optional<std::string> message_to_bytes(PyObject* message) {
    auto bytes = convert(message);
    if (!bytes) py::add_parameter_note("message");
    return bytes;
}

}  // namespace kelvane
