#pragma once
// The one shape of every entry from Python: mark the thread attached, apply the releases queued by other threads, run
// the body, hand the outcome to the interpreter. Bodies parse, borrow and convert with the helpers of this layer and
// report failure as a null `Ref` (or -1) with the Python error set. A C++ exception escaping a body is a broken
// invariant: the process ends.
//
// One unwind is no fault: an interpreter that finalizes ends a daemon thread that asks for the interpreter back (the
// module coming back from a blocking wait, or Python code that a body called), by unwinding its stack. That unwind
// must not cross into the interpreter's C frames, so the thread stays here, parked, until the process ends (the
// interpreter itself parks such threads from 3.14 on); interpreter_exit.hpp has the whole protocol.

#include <exception>

#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

#include "binding/attach.hpp"
#include "binding/fault.hpp"
#include "binding/interpreter_exit.hpp"
#include "binding/ref.hpp"

namespace kelvane::py {

// Called from a catch-all handler: what escaped a body. The thread's end carries no object, so the reference that
// catches it is null by design; the undefined-behaviour sanitizer is told not to check that binding.
#if defined(__GNUC__)
__attribute__((no_sanitize("null")))
#endif
[[noreturn]] inline void
body_escaped() noexcept {
    try {
        throw;
    }
#if defined(__GLIBCXX__)
    catch (abi::__forced_unwind&) {
        park_until_process_end();
    }
#endif
    catch (const std::exception& error) {
        internal_fault(error.what());
    } catch (...) {
        internal_fault("unexpected exception in an entry function");
    }
}

template <class Body>
PyObject* object_entry(Body&& body) noexcept {
    Entered entered;
    try {
        apply_deferred_releases();
        return body().release();
    } catch (...) {
        body_escaped();
    }
}

// For slots that return an integer (length, truth value, exec step): -1 means failure with the error set.
template <class Result, class Body>
Result value_entry(Body&& body) noexcept {
    Entered entered;
    try {
        apply_deferred_releases();
        return body();
    } catch (...) {
        body_escaped();
    }
}

// Casts an entry function to the generic method type the method table stores.
template <class Function>
PyCFunction as_method(Function function) noexcept {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

}  // namespace kelvane::py
