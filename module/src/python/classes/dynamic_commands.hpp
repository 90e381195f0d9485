#pragma once
// Dynamic commands: any attribute that a class does not define and whose name begins with "m" is a callable that
// issues the rest of the name as a command word.

#include "binding/compat.hpp"

namespace kelvane {

// The attribute-lookup slots (tp_getattro) of KelvaneClient and QueryResult: generic lookup, then command callables.
PyObject* client_getattro(PyObject* self, PyObject* name) noexcept;
PyObject* query_getattro(PyObject* self, PyObject* name) noexcept;

}  // namespace kelvane
