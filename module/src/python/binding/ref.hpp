#pragma once
// An owning strong reference to a Python object.

#include "binding/attach.hpp"

#include <utility>

namespace kelvane::py {

class Ref {
public:
    Ref() noexcept = default;
    // Takes over a new reference (may be null: a failed call with the Python error set).
    static Ref steal(PyObject* object) noexcept { return Ref(object); }
    // Takes a new reference to an object the caller only borrows.
    static Ref borrow(PyObject* object) noexcept {
        Py_XINCREF(object);
        return Ref(object);
    }

    Ref(const Ref& other) noexcept : object_(other.object_) { Py_XINCREF(object_); }
    Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    Ref& operator=(Ref other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~Ref() { py::release(object_); }

    PyObject* get() const noexcept { return object_; }
    // Hands the reference to the caller (for returning it to the interpreter).
    [[nodiscard]] PyObject* release() noexcept { return std::exchange(object_, nullptr); }
    explicit operator bool() const noexcept { return object_ != nullptr; }

private:
    explicit Ref(PyObject* object) noexcept : object_(object) {}
    PyObject* object_ = nullptr;
};

}  // namespace kelvane::py
