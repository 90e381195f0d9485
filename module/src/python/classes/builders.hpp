#pragma once
// The builders of both classes: client methods that start a query, query methods that extend one, and subscription
// of a query by an integer or a slice. Entry functions, listed in the classes' method tables; and the two steps that
// the dynamic commands of a client share with them (dynamic_commands.hpp).

#include "binding/args.hpp"
#include "client/client.hpp"

#include <string>
#include <vector>

namespace kelvane {

// A new QueryResult of `client` whose current operation is (command, table, keys), with no path and nothing pending:
// how every query is started.
py::Ref start_query(const Client& client, std::string command, std::string table, std::vector<py::Ref> keys);

// Reads a call shaped (table, *keys), the one way every builder and command callable does: the table as text, and a
// reference to each positional argument after the first. `bound_table` is the object that py::bind bound to a named
// parameter "table", which the note of a failed conversion names; null for a call of (*args) alone, whose first
// positional argument is the table, converted without a note (without arguments the table is empty and there are no
// keys). A table that is not a str raises the conversion error. False with the error set.
bool table_and_keys(const py::CallArgs& call, PyObject* bound_table, std::string& table, std::vector<py::Ref>& keys);

// KelvaneClient
PyObject* client_pipe(PyObject* self, PyObject* unused) noexcept;
PyObject* client_get(PyObject* self, KELVANE_CALL_PARAMS) noexcept;
PyObject* client_set(PyObject* self, KELVANE_CALL_PARAMS) noexcept;
PyObject* client_delete(PyObject* self, KELVANE_CALL_PARAMS) noexcept;
PyObject* client_len(PyObject* self, KELVANE_CALL_PARAMS) noexcept;
PyObject* client_keys(PyObject* self, KELVANE_CALL_PARAMS) noexcept;
PyObject* client_setl(PyObject* self, KELVANE_CALL_PARAMS) noexcept;
PyObject* client_setr(PyObject* self, KELVANE_CALL_PARAMS) noexcept;
PyObject* client_vals(PyObject* self, KELVANE_CALL_PARAMS) noexcept;
PyObject* client_mget(PyObject* self, KELVANE_CALL_PARAMS) noexcept;
PyObject* client_mset(PyObject* self, KELVANE_CALL_PARAMS) noexcept;

// QueryResult
PyObject* query_get(PyObject* self, KELVANE_CALL_PARAMS) noexcept;
PyObject* query_all(PyObject* self, PyObject* unused) noexcept;
PyObject* query_vals(PyObject* self, PyObject* unused) noexcept;
PyObject* query_keys(PyObject* self, PyObject* unused) noexcept;
PyObject* query_len(PyObject* self, PyObject* unused) noexcept;
PyObject* query_set(PyObject* self, KELVANE_CALL_PARAMS) noexcept;
PyObject* query_val(PyObject* self, KELVANE_CALL_PARAMS) noexcept;
PyObject* query_mget(PyObject* self, KELVANE_CALL_PARAMS) noexcept;
PyObject* query_tobytes(PyObject* self, PyObject* unused) noexcept;
PyObject* query_url(PyObject* self, PyObject* unused) noexcept;

// The integer and slice keys of QueryResult.__getitem__: a new query with one more path item, no I/O. Called by the
// subscript slot with the query borrowed shared; raises TypeError "Index must be str, int, or slice" for other keys.
py::Ref extend_by_index(PyObject* self, PyObject* key);

}  // namespace kelvane
