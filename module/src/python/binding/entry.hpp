#pragma once
// The one shape of every entry from Python: mark the thread attached, run the body, hand the outcome to the
// interpreter. Bodies parse, borrow and convert with the helpers of this layer and report failure as a null `Ref`
// (or -1) with the Python error set. A C++ exception escaping a body is a broken invariant: the process ends.

#include <exception>

#include "binding/attach.hpp"
#include "binding/fault.hpp"
#include "binding/ref.hpp"

namespace kelvane::py {

template <class Body>
PyObject* object_entry(Body&& body) noexcept {
    Entered entered;
    try {
        return body().release();
    } catch (const std::exception& error) {
        internal_fault(error.what());
    } catch (...) {
        internal_fault("unexpected exception in an entry function");
    }
}

// For slots that return an integer (length, truth value, exec step): -1 means failure with the error set.
template <class Result, class Body>
Result value_entry(Body&& body) noexcept {
    Entered entered;
    try {
        return body();
    } catch (const std::exception& error) {
        internal_fault(error.what());
    } catch (...) {
        internal_fault("unexpected exception in an entry function");
    }
}

// Casts an entry function to the generic method type the method table stores.
template <class Function>
PyCFunction as_method(Function function) noexcept {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

}  // namespace kelvane::py
