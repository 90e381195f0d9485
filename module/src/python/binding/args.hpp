#pragma once
// Binding call arguments to named parameters, with the interpreter's messages.
//
// The stable-ABI build takes keyword-capable calls as a tuple and a dict; the free-threaded build as a vector, a count
// and a tuple of keyword names. `CallArgs` hides the difference from the bodies.

#include <array>
#include <cstddef>

#include "binding/ref.hpp"

namespace kelvane::py {

#if defined(KELVANE_FREE_THREADED)
inline constexpr int keyword_call_flags = METH_FASTCALL | METH_KEYWORDS;
#define KELVANE_CALL_PARAMS PyObject *const *call_args, Py_ssize_t call_nargs, PyObject *call_kwnames
#define KELVANE_CALL_ARGS ::kelvane::py::CallArgs(call_args, call_nargs, call_kwnames)
#else
inline constexpr int keyword_call_flags = METH_VARARGS | METH_KEYWORDS;
#define KELVANE_CALL_PARAMS PyObject *call_args, PyObject *call_kwargs
#define KELVANE_CALL_ARGS ::kelvane::py::CallArgs(call_args, call_kwargs)
#endif

class CallArgs {
public:
#if defined(KELVANE_FREE_THREADED)
    CallArgs(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept
        : args_(args), nargs_(nargs), kwnames_(kwnames) {}
#else
    CallArgs(PyObject* args, PyObject* kwargs) noexcept : args_(args), kwargs_(kwargs) {}
#endif

    Py_ssize_t positional_count() const noexcept;
    PyObject* positional(Py_ssize_t index) const noexcept;  // borrowed
    // Calls visit(name, value) for each keyword argument; stops and returns false when visit does.
    template <class Visit>
    bool for_each_keyword(Visit&& visit) const;
    // The positional arguments from `first` on, as a new tuple.
    Ref positional_tail(Py_ssize_t first) const noexcept;

private:
#if defined(KELVANE_FREE_THREADED)
    PyObject* const* args_;
    Py_ssize_t nargs_;
    PyObject* kwnames_;
#else
    PyObject* args_;
    PyObject* kwargs_;
#endif
};

inline constexpr std::size_t max_parameters = 4;

struct Signature {
    const char* display;  // "KelvaneClient.get()"
    std::array<const char*, max_parameters> names;
    int count;     // named parameters
    int required;  // the first `required` of them have no default
    bool varargs;  // further positional arguments are collected
};

struct BoundArgs {
    std::array<PyObject*, max_parameters> values{};  // borrowed; null when not given
    Ref rest;                                         // with varargs: the further positionals (maybe empty)
};

// Binds the call to the signature; false with TypeError set on a mismatch.
bool bind(const Signature& signature, const CallArgs& call, BoundArgs& out);

// ---- implementation of the template ----

template <class Visit>
bool CallArgs::for_each_keyword(Visit&& visit) const {
#if defined(KELVANE_FREE_THREADED)
    if (kwnames_ == nullptr) return true;
    const Py_ssize_t count = PyTuple_Size(kwnames_);
    for (Py_ssize_t i = 0; i < count; ++i) {
        if (!visit(PyTuple_GetItem(kwnames_, i), args_[nargs_ + i])) return false;
    }
    return true;
#else
    if (kwargs_ == nullptr) return true;
    Py_ssize_t position = 0;
    PyObject* name = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(kwargs_, &position, &name, &value)) {
        if (!visit(name, value)) return false;
    }
    return true;
#endif
}

}  // namespace kelvane::py
