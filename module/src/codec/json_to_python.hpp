/*
 * Supplies the builder through which read_json makes Python objects: null, bools, integers,
 * doubles and strings become None, bool, int, float and str, arrays become lists and objects
 * become dicts. Each result is a py::Ref, which is empty when the C API call fails.
 */
#pragma once
// The builder through which the JSON reader makes Python objects.

#include <cstdint>
#include <string_view>

#include "binding/ref.hpp"

namespace kelvane {

struct json_to_python {
    using Value = py::Ref;

    // None, True and False are existing singletons, so they are borrowed; the calls below create
    // new objects, whose references are stolen.
    Value null_value() { return py::Ref::borrow(Py_None); }
    Value bool_value(bool value) { return py::Ref::borrow(value ? Py_True : Py_False); }
    Value int_value(std::int64_t value) { return py::Ref::steal(PyLong_FromLongLong(value)); }
    Value uint_value(std::uint64_t value) { return py::Ref::steal(PyLong_FromUnsignedLongLong(value)); }
    Value double_value(double value) { return py::Ref::steal(PyFloat_FromDouble(value)); }
    Value string_value(std::string_view text) {
        // A null errors argument means strict decoding, so bytes that are not valid UTF-8 give an
        // empty Value and the read fails.
        return py::Ref::steal(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr));
    }
    Value new_array() { return py::Ref::steal(PyList_New(0)); }
    // PyList_Append and PyDict_SetItem take their own references, so the element, key and value
    // handles release theirs once the call returns.
    bool append(Value& array, Value element) { return PyList_Append(array.get(), element.get()) == 0; }
    Value new_object() { return py::Ref::steal(PyDict_New()); }
    bool set_member(Value& object, Value key, Value value) {
        return PyDict_SetItem(object.get(), key.get(), value.get()) == 0;
    }
};

}  // namespace kelvane
