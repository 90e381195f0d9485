#pragma once
// One source serves both builds of the module.
//
// Without Py_GIL_DISABLED the module is built for the stable ABI (the limited API of 3.11). With it, the module is
// the free-threaded variant: a real free-threaded interpreter defines Py_GIL_DISABLED itself; the variant that is
// tested against a regular 3.11 defines it on the command line, and this header supplies what 3.11 lacks.

#if !defined(Py_GIL_DISABLED) && !defined(Py_LIMITED_API)
#define Py_LIMITED_API 0x030B0000
#endif

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace kelvane::py {

#if defined(Py_GIL_DISABLED)
inline constexpr bool free_threaded = true;
#else
inline constexpr bool free_threaded = false;
#endif

// Per-object critical section. On an interpreter with a lock it is a no-op: the lock already serialises access.
class CriticalSection {
public:
#if defined(Py_GIL_DISABLED) && PY_VERSION_HEX >= 0x030D0000
    explicit CriticalSection(PyObject* object) noexcept { PyCriticalSection_Begin(&section_, object); }
    ~CriticalSection() { PyCriticalSection_End(&section_); }
#else
    explicit CriticalSection(PyObject*) noexcept {}
#endif
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

private:
#if defined(Py_GIL_DISABLED) && PY_VERSION_HEX >= 0x030D0000
    PyCriticalSection section_;
#endif
};

// Whether the interpreter is shutting down; only the free-threaded variant asks.
inline bool interpreter_finalizing() noexcept {
#if PY_VERSION_HEX >= 0x030D0000 && !defined(Py_LIMITED_API)
    return Py_IsFinalizing() != 0;
#elif !defined(Py_LIMITED_API)
    return _Py_IsFinalizing() != 0;
#else
    return false;
#endif
}

}  // namespace kelvane::py
