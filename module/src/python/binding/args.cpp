/*
 * Binds a vectorcall-style call to a fixed signature. Positional arguments fill the first slots,
 * keywords fill the slot whose name matches exactly, then missing required ones are reported. Each
 * mismatch raises TypeError in the interpreter's wording, and the slots hold borrowed references.
 */
#include "binding/args.hpp"

#include <cstring>
#include <string_view>

namespace kelvane::py {

Py_ssize_t CallArgs::positional_count() const noexcept { return nargs_; }
// Precondition: 0 <= index < positional_count().
PyObject* CallArgs::positional(Py_ssize_t index) const noexcept { return args_[index]; }

namespace {

int parameter_index(const Signature& signature, PyObject* keyword) {
    Py_ssize_t size = 0;
    // A keyword that is not a str, or whose UTF-8 conversion fails, gives -1 with any error
    // cleared, so the caller's "unexpected keyword" TypeError is the one raised.
    const char* text = PyUnicode_Check(keyword) ? PyUnicode_AsUTF8AndSize(keyword, &size) : nullptr;
    if (text == nullptr) {
        PyErr_Clear();
        return -1;
    }
    const std::string_view name(text, static_cast<std::size_t>(size));
    for (int i = 0; i < signature.count; ++i) {
        if (name == signature.names[static_cast<std::size_t>(i)]) return i;
    }
    return -1;
}

}  // namespace

bool bind(const Signature& signature, const CallArgs& call, BoundArgs& out) {
    const Py_ssize_t given = call.positional_count();
    // With varargs, extra positionals are allowed and left to the caller.
    if (!signature.varargs && given > signature.count) {
        const char* verb = given == 1 ? "was" : "were";
        // For example, required 1, count 3 and 4 given gives "takes from 1 to 3 positional
        // arguments but 4 were given".
        if (signature.required < signature.count) {
            PyErr_Format(PyExc_TypeError, "%s takes from %d to %d positional arguments but %zd %s given",
                         signature.display, signature.required, signature.count, given, verb);
        } else {
            PyErr_Format(PyExc_TypeError, "%s takes %d positional arguments but %zd %s given", signature.display,
                         signature.count, given, verb);
        }
        return false;
    }

    // Only the first `count` positionals are bound; any varargs beyond them stay in the call.
    const Py_ssize_t named = given < signature.count ? given : signature.count;
    for (Py_ssize_t i = 0; i < named; ++i) out.values[static_cast<std::size_t>(i)] = call.positional(i);

    const bool keywords_ok = call.for_each_keyword([&](PyObject* keyword, PyObject* value) {
        const int index = parameter_index(signature, keyword);
        if (index < 0) {
            PyErr_Format(PyExc_TypeError, "%s got an unexpected keyword argument '%U'", signature.display, keyword);
            return false;
        }
        auto& slot = out.values[static_cast<std::size_t>(index)];
        // `out` must start all null: a filled slot means a positional or an earlier keyword
        // already gave this parameter.
        if (slot != nullptr) {
            PyErr_Format(PyExc_TypeError, "%s got multiple values for argument '%s'", signature.display,
                         signature.names[static_cast<std::size_t>(index)]);
            return false;
        }
        slot = value;
        return true;
    });
    if (!keywords_ok) return false;

    // Only the first `required` slots are checked; later null slots mean the default applies.
    for (int i = 0; i < signature.required; ++i) {
        if (out.values[static_cast<std::size_t>(i)] == nullptr) {
            PyErr_Format(PyExc_TypeError, "%s missing 1 required positional argument: '%s'", signature.display,
                         signature.names[static_cast<std::size_t>(i)]);
            return false;
        }
    }
    return true;
}

}  // namespace kelvane::py
