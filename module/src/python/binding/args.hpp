#pragma once
// Binding call arguments to named parameters, with the interpreter's messages.
//
// Both builds take keyword-capable calls in the vectorcall form (the limited API has it since 3.10): the arguments
// as a vector and a count, the keywords' values after the positional ones, and a tuple of their names. No tuple or
// dict is made for a call.

#include "binding/ref.hpp"

#include <array>
#include <cstddef>

namespace kelvane::py {

inline constexpr int keyword_call_flags = METH_FASTCALL | METH_KEYWORDS;
#define KELVANE_CALL_PARAMS PyObject *const *call_args, Py_ssize_t call_nargs, PyObject *call_kwnames
#define KELVANE_CALL_ARGS ::kelvane::py::CallArgs(call_args, call_nargs, call_kwnames)

class CallArgs {
public:
    CallArgs(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept
        : args_(args), nargs_(nargs), kwnames_(kwnames) {}

    Py_ssize_t positional_count() const noexcept;
    PyObject* positional(Py_ssize_t index) const noexcept;  // borrowed
    // Calls visit(name, value) for each keyword argument; stops and returns false when visit does.
    template <class Visit>
    bool for_each_keyword(Visit&& visit) const;

private:
    PyObject* const* args_;
    Py_ssize_t nargs_;
    PyObject* kwnames_;
};

inline constexpr std::size_t max_parameters = 4;

struct Signature {
    const char* display;  // "KelvaneClient.get()"
    std::array<const char*, max_parameters> names;
    int count;     // named parameters
    int required;  // the first `required` of them have no default
    bool varargs;  // further positional arguments are allowed: the call's own, from index `count` on
};

struct BoundArgs {
    std::array<PyObject*, max_parameters> values{};  // borrowed; null when not given
};

// Binds the call to the signature; false with TypeError set on a mismatch.
bool bind(const Signature& signature, const CallArgs& call, BoundArgs& out);

// ---- implementation of the template ----

template <class Visit>
bool CallArgs::for_each_keyword(Visit&& visit) const {
    if (kwnames_ == nullptr) return true;
    const Py_ssize_t count = PyTuple_Size(kwnames_);
    for (Py_ssize_t i = 0; i < count; ++i) {
        if (!visit(PyTuple_GetItem(kwnames_, i), args_[nargs_ + i])) return false;
    }
    return true;
}

}  // namespace kelvane::py
