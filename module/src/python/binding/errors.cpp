/*
 * Builds the layer's TypeError messages, adds parameter notes to the pending exception and moves
 * that exception out of the error state and back. From 3.12 a raised exception is one object;
 * before, it is split into type, value and traceback, hence two branches.
 */
#include "binding/errors.hpp"

#include "binding/ref.hpp"

#include <utility>

namespace kelvane::py {

std::string type_qualname(PyObject* object) {
    Ref name = Ref::steal(PyType_GetQualName(Py_TYPE(object)));
    if (name) {
        Py_ssize_t size = 0;
        if (const char* text = PyUnicode_AsUTF8AndSize(name.get(), &size)) return std::string(text, size);
    }
    // Clears any failure from reading the name, so the fallback leaves no error behind.
    PyErr_Clear();
    return "<unknown>";
}

void set_not_instance_error(PyObject* object, const char* expected) {
    if (object == Py_None) {
        PyErr_Format(PyExc_TypeError, "'None' is not an instance of '%s'", expected);
        return;
    }
    const std::string actual = type_qualname(object);
    PyErr_Format(PyExc_TypeError, "'%s' object is not an instance of '%s'", actual.c_str(), expected);
}

namespace {

void call_add_note(PyObject* exception, const char* parameter) noexcept {
    Ref note = Ref::steal(PyUnicode_FromFormat("while processing '%s'", parameter));
    Ref result = note ? Ref::steal(PyObject_CallMethod(exception, "add_note", "O", note.get())) : Ref();
    // Drops the note's own failure, so the exception being annotated stays the one pending.
    if (!result) PyErr_Clear();
}

}  // namespace

void add_parameter_note(const char* parameter) noexcept {
#if PY_VERSION_HEX >= 0x030C0000
    PyObject* exception = PyErr_GetRaisedException();
    if (exception == nullptr) return;
    call_add_note(exception, parameter);
    // Puts the same exception back, handing over the reference taken out above.
    PyErr_SetRaisedException(exception);
#else
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    if (type == nullptr) return;
    // Fetched values may be unnormalized; normalizing makes value an exception instance that
    // add_note can be called on.
    PyErr_NormalizeException(&type, &value, &traceback);
    if (value != nullptr) {
        // The traceback is held apart after a fetch; setting it on the instance keeps it with the
        // annotated exception.
        if (traceback != nullptr) PyException_SetTraceback(value, traceback);
        call_add_note(value, parameter);
    }
    PyErr_Restore(type, value, traceback);
#endif
}

#if PY_VERSION_HEX >= 0x030C0000

void SavedError::save() noexcept { value_ = PyErr_GetRaisedException(); }

void SavedError::restore() noexcept { PyErr_SetRaisedException(std::exchange(value_, nullptr)); }

SavedError::~SavedError() { Py_XDECREF(value_); }

#else

void SavedError::save() noexcept {
    PyErr_Fetch(&type_, &value_, &traceback_);
    // Normalizing makes value_ non-null whenever an error was pending, which operator bool relies
    // on.
    PyErr_NormalizeException(&type_, &value_, &traceback_);
}

void SavedError::restore() noexcept {
    PyErr_Restore(std::exchange(type_, nullptr), std::exchange(value_, nullptr), std::exchange(traceback_, nullptr));
}

// Releases whatever restore() did not hand back.
SavedError::~SavedError() {
    Py_XDECREF(type_);
    Py_XDECREF(value_);
    Py_XDECREF(traceback_);
}

#endif

}  // namespace kelvane::py
