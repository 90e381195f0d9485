#pragma once
// One source serves both builds of the module.
//
// The build system defines KELVANE_FREE_THREADED for the free-threaded variant, which is compiled against a
// free-threaded interpreter's own headers; without it the module is built for the stable ABI (the limited API of
// 3.11). The choice cannot rest on Py_GIL_DISABLED: a free-threaded interpreter defines that only in its pyconfig.h,
// which Python.h reads after the limited API has to be chosen.

#if !defined(KELVANE_FREE_THREADED)
#define Py_LIMITED_API 0x030B0000
#endif

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#if defined(KELVANE_FREE_THREADED) && !defined(Py_GIL_DISABLED)
#error "the free-threaded variant needs the headers of a free-threaded interpreter (python3.13t or later)"
#endif

namespace kelvane::py {

#if defined(KELVANE_FREE_THREADED)
inline constexpr bool free_threaded = true;
#else
inline constexpr bool free_threaded = false;
#endif

// Per-object critical section. Under the interpreter lock it is a no-op: the lock already serialises access.
class CriticalSection {
public:
#if defined(KELVANE_FREE_THREADED)
    explicit CriticalSection(PyObject* object) noexcept { PyCriticalSection_Begin(&section_, object); }
    ~CriticalSection() { PyCriticalSection_End(&section_); }
#else
    explicit CriticalSection(PyObject*) noexcept {}
#endif
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

private:
#if defined(KELVANE_FREE_THREADED)
    PyCriticalSection section_;
#endif
};

// Whether the interpreter is shutting down; only the free-threaded variant asks (the stable ABI cannot).
inline bool interpreter_finalizing() noexcept {
#if defined(KELVANE_FREE_THREADED)
    return Py_IsFinalizing() != 0;
#else
    return false;
#endif
}

}  // namespace kelvane::py
