#pragma once
// Entry functions of the blocking and asyncio bridges, for the method tables and type slots of the two classes.

#include "binding/args.hpp"

namespace kelvane {

// KelvaneClient
PyObject* client_send_sync(PyObject* self, KELVANE_CALL_PARAMS) noexcept;
PyObject* client_send(PyObject* self, KELVANE_CALL_PARAMS) noexcept;
PyObject* client_close(PyObject* self, PyObject* unused) noexcept;

// QueryResult
PyObject* query_do(PyObject* self, PyObject* unused) noexcept;
PyObject* query_await(PyObject* self) noexcept;
PyObject* query_repr(PyObject* self) noexcept;
PyObject* query_iter(PyObject* self) noexcept;
int query_bool(PyObject* self) noexcept;
Py_ssize_t query_length(PyObject* self) noexcept;

// The str-key branch of the subscript slot: runs the query and subscripts its reply. Called with the query's
// shared borrow held by the slot.
py::Ref query_subscript_by_text(PyObject* self, std::string_view key);

}  // namespace kelvane
