/*
 * Supplies the tp_new slot for classes that Python code may not construct: it always raises
 * TypeError naming the type as module.qualname.
 */
#include "binding/object.hpp"

#include "binding/entry.hpp"

namespace kelvane::py {
namespace {

std::string text_attribute(PyObject* object, const char* name) {
    Ref value = Ref::steal(PyObject_GetAttrString(object, name));
    if (value && PyUnicode_Check(value.get())) {
        Py_ssize_t size = 0;
        if (const char* text = PyUnicode_AsUTF8AndSize(value.get(), &size)) return std::string(text, size);
    }
    // A missing or non-str attribute, or a failed UTF-8 conversion, drops its error and yields
    // "<unknown>" instead.
    PyErr_Clear();
    return "<unknown>";
}

}  // namespace

PyObject* refuse_new(PyTypeObject* type, PyObject*, PyObject*) noexcept {
    return object_entry([&] {
        auto* as_py = reinterpret_cast<PyObject*>(type);
        const std::string module = text_attribute(as_py, "__module__");
        const std::string qualname = text_attribute(as_py, "__qualname__");
        PyErr_Format(PyExc_TypeError, "cannot create '%s.%s' instances", module.c_str(), qualname.c_str());
        // Empty: the call fails with the TypeError just set.
        return Ref();
    });
}

}  // namespace kelvane::py
