/*
 * Converts Python arguments into native strings and integers, each returning false with the Python
 * error set. The string helpers build on utf8_view, which checks the type before it reads the
 * text.
 */
#include "binding/convert.hpp"

#include "binding/errors.hpp"
#include "binding/ref.hpp"

#include <limits>

namespace kelvane::py {

bool utf8_view(PyObject* object, std::string_view& out) {
    if (!PyUnicode_Check(object)) {
        set_not_instance_error(object, "str");
        return false;
    }
    Py_ssize_t size = 0;
    // The UTF-8 text is kept by the str object, hence the view's lifetime; a str holding lone
    // surrogates fails here with the error already set.
    const char* text = PyUnicode_AsUTF8AndSize(object, &size);
    if (text == nullptr) return false;
    out = std::string_view(text, static_cast<std::size_t>(size));
    return true;
}

bool to_utf8(PyObject* object, std::string& out) {
    std::string_view view;
    if (!utf8_view(object, view)) return false;
    out.assign(view);
    return true;
}

bool to_optional_utf8(PyObject* object, std::optional<std::string>& out) {
    if (object == Py_None) {
        out.reset();
        return true;
    }
    std::string text;
    if (!to_utf8(object, text)) return false;
    out = std::move(text);
    return true;
}

bool to_port(PyObject* object, std::uint16_t& out) {
    Ref index = Ref::steal(PyNumber_Index(object));
    if (!index) return false;
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
    if (value == -1 && PyErr_Occurred()) return false;
    // Two ranges give two messages: 2**40 fails this check, while 70000 or -5 pass it and fail the
    // next.
    if (overflow != 0 || value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max()) {
        PyErr_SetString(PyExc_OverflowError, "Python int too large to convert to C int");
        return false;
    }
    if (value < 0 || value > std::numeric_limits<std::uint16_t>::max()) {
        PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
        return false;
    }
    out = static_cast<std::uint16_t>(value);
    return true;
}

bool to_u64(PyObject* object, std::uint64_t& out) {
    Ref index = Ref::steal(PyNumber_Index(object));
    if (!index) return false;
    const unsigned long long value = PyLong_AsUnsignedLongLong(index.get());
    // -1 is also a valid result (2**64 - 1), so only a set error marks failure, such as
    // OverflowError for a negative value.
    if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
    out = value;
    return true;
}

}  // namespace kelvane::py
