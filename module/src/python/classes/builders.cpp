/*
 * Implements the builder methods of the client and query classes. Client builders bind (table,
 * *keys), borrow the client shared, and start a new query through start_query. Query extenders
 * borrow the query shared and return a copy with one more path item, leaving the original as it
 * was. Only query_mget borrows exclusively and changes the query in place, returning the same
 * object. The tobytes and url methods render the current query without changing it.
 */
#include "classes/builders.hpp"

#include "binding/convert.hpp"
#include "binding/entry.hpp"
#include "binding/errors.hpp"
#include "classes/client_object.hpp"
#include "classes/query_object.hpp"
#include "query/packet.hpp"
#include "query/request_text.hpp"

#include <charconv>
#include <string>
#include <vector>

namespace kelvane {
namespace {

// Every positional argument after the first, which is the table, is a key. For (t, a, b) the keys
// are a and b; for zero or one argument there are none.
std::vector<py::Ref> collect_keys_after_table(const py::CallArgs& call) {
    std::vector<py::Ref> keys;
    const Py_ssize_t count = call.positional_count();
    if (count > 1) keys.reserve(static_cast<std::size_t>(count - 1));
    for (Py_ssize_t i = 1; i < count; ++i) keys.push_back(py::Ref::borrow(call.positional(i)));
    return keys;
}

Client& client_of(PyObject* self) { return py::as_object<Client>(self)->value; }
QueryObject* query_object(PyObject* self) { return py::as_object<Query>(self); }

// The parameters of the builders: (table, *args), or (*args) alone for mget and mset of the client, whose first
// argument is the table when there is one.
constexpr py::Signature table_and_args(const char* display) { return {display, {"table"}, 1, 1, true}; }
// This signature names no parameter, so table_and_keys gets a null bound table and reads the table
// from the first positional argument, without a note.
constexpr py::Signature args_only(const char* display) { return {display, {}, 0, 0, true}; }

// The client's builders: a new query with `command`.
PyObject* client_builder(PyObject* self, const py::CallArgs& call, const py::Signature& signature,
                         const char* command) {
    return py::object_entry([&]() -> py::Ref {
        py::BoundArgs bound;
        if (!py::bind(signature, call, bound)) return {};
        std::string table;
        std::vector<py::Ref> keys;
        // The arguments are converted before the client is borrowed, and a failed borrow returns
        // null with its error set.
        if (!table_and_keys(call, bound.values[0], table, keys)) return {};
        py::SharedBorrow borrow(py::as_object<Client>(self)->borrow);
        if (!borrow.ok()) return {};
        // start_query stores the client in the new query by assignment, so the borrow only has to
        // last until this returns.
        return start_query(client_of(self), command, std::move(table), std::move(keys));
    });
}

// A new query: a copy of this one with `item` appended to its path.
py::Ref extended(const Query& query, std::string item) {
    // Appending to the copy's path leaves the original untouched: a query with path [a] yields a
    // new query with [a, b], while the original keeps [a].
    Query copy = query;
    copy.path.push_back(std::move(item));
    return new_query_result_object(std::move(copy));
}

// get(key) and set(key) of a query.
PyObject* query_key_extender(PyObject* self, const py::CallArgs& call, const char* display, const char* prefix) {
    return py::object_entry([&]() -> py::Ref {
        const py::Signature signature{display, {"key"}, 1, 1, false};
        py::BoundArgs bound;
        if (!py::bind(signature, call, bound)) return {};
        py::SharedBorrow borrow(query_object(self)->borrow);
        if (!borrow.ok()) return {};
        std::string_view key;
        // The key must be a str. Its UTF-8 text follows the prefix, so get("x") appends the path
        // item "get,x".
        if (!py::utf8_view(bound.values[0], key)) {
            py::add_parameter_note("key");
            return {};
        }
        return extended(query_object(self)->value, std::string(prefix).append(key));
    });
}

// all(), len(), keys(), vals() of a query.
PyObject* query_fixed_extender(PyObject* self, const char* item) {
    return py::object_entry([&]() -> py::Ref {
        py::SharedBorrow borrow(query_object(self)->borrow);
        if (!borrow.ok()) return {};
        return extended(query_object(self)->value, item);
    });
}

// The text of a slice bound: empty for None, otherwise its str().
bool slice_bound_text(PyObject* slice, const char* name, std::string& out) {
    py::Ref bound = py::Ref::steal(PyObject_GetAttrString(slice, name));
    if (!bound) return false;
    if (bound.get() == Py_None) return true;
    // Any bound other than None is taken through str() and not checked to be an integer, so
    // slice(1, "a") yields "1" and "a".
    py::Ref text = py::Ref::steal(PyObject_Str(bound.get()));
    if (!text) return false;
    return py::to_utf8(text.get(), out);
}

}  // namespace

// The keys are kept as object references and converted only when the query is rendered or sent.
py::Ref start_query(const Client& client, std::string command, std::string table, std::vector<py::Ref> keys) {
    Query query;
    query.command = std::move(command);
    query.table = std::move(table);
    query.keys = std::move(keys);
    query.client = client;
    return new_query_result_object(std::move(query));
}

bool table_and_keys(const py::CallArgs& call, PyObject* bound_table, std::string& table, std::vector<py::Ref>& keys) {
    PyObject* object = bound_table;
    if (object == nullptr && call.positional_count() > 0) object = call.positional(0);
    if (object == nullptr) return true;
    if (!py::to_utf8(object, table)) {
        if (bound_table != nullptr) py::add_parameter_note("table");
        return false;
    }
    keys = collect_keys_after_table(call);
    return true;
}

PyObject* client_pipe(PyObject* self, PyObject*) noexcept {
    return py::object_entry([&]() -> py::Ref {
        py::SharedBorrow borrow(py::as_object<Client>(self)->borrow);
        if (!borrow.ok()) return {};
        // pipe() starts a query whose command, table and keys are all empty.
        return start_query(client_of(self), {}, {}, {});
    });
}

PyObject* client_get(PyObject* self, KELVANE_CALL_PARAMS) noexcept {
    return client_builder(self, KELVANE_CALL_ARGS, table_and_args("KelvaneClient.get()"), "GET");
}
PyObject* client_set(PyObject* self, KELVANE_CALL_PARAMS) noexcept {
    return client_builder(self, KELVANE_CALL_ARGS, table_and_args("KelvaneClient.set()"), "SET");
}
PyObject* client_delete(PyObject* self, KELVANE_CALL_PARAMS) noexcept {
    return client_builder(self, KELVANE_CALL_ARGS, table_and_args("KelvaneClient.delete()"), "DEL");
}
PyObject* client_len(PyObject* self, KELVANE_CALL_PARAMS) noexcept {
    return client_builder(self, KELVANE_CALL_ARGS, table_and_args("KelvaneClient.len()"), "LEN");
}
PyObject* client_keys(PyObject* self, KELVANE_CALL_PARAMS) noexcept {
    return client_builder(self, KELVANE_CALL_ARGS, table_and_args("KelvaneClient.keys()"), "KEYS");
}
PyObject* client_setl(PyObject* self, KELVANE_CALL_PARAMS) noexcept {
    return client_builder(self, KELVANE_CALL_ARGS, table_and_args("KelvaneClient.setl()"), "SETL");
}
PyObject* client_setr(PyObject* self, KELVANE_CALL_PARAMS) noexcept {
    return client_builder(self, KELVANE_CALL_ARGS, table_and_args("KelvaneClient.setr()"), "SETR");
}
PyObject* client_vals(PyObject* self, KELVANE_CALL_PARAMS) noexcept {
    return client_builder(self, KELVANE_CALL_ARGS, table_and_args("KelvaneClient.vals()"), "VALS");
}
// mget and mset send the same commands as get and set. They differ only in their signature, which
// names no table parameter.
PyObject* client_mget(PyObject* self, KELVANE_CALL_PARAMS) noexcept {
    return client_builder(self, KELVANE_CALL_ARGS, args_only("KelvaneClient.mget()"), "GET");
}
PyObject* client_mset(PyObject* self, KELVANE_CALL_PARAMS) noexcept {
    return client_builder(self, KELVANE_CALL_ARGS, args_only("KelvaneClient.mset()"), "SET");
}

PyObject* query_get(PyObject* self, KELVANE_CALL_PARAMS) noexcept {
    return query_key_extender(self, KELVANE_CALL_ARGS, "QueryResult.get()", "get,");
}
PyObject* query_set(PyObject* self, KELVANE_CALL_PARAMS) noexcept {
    return query_key_extender(self, KELVANE_CALL_ARGS, "QueryResult.set()", "set,");
}
PyObject* query_all(PyObject* self, PyObject*) noexcept { return query_fixed_extender(self, "[]"); }
PyObject* query_vals(PyObject* self, PyObject*) noexcept { return query_fixed_extender(self, "vals"); }
PyObject* query_keys(PyObject* self, PyObject*) noexcept { return query_fixed_extender(self, "keys"); }
PyObject* query_len(PyObject* self, PyObject*) noexcept { return query_fixed_extender(self, "len"); }

// Copies the query, sets its command to UPDATE and appends the value as one more key. The value is
// kept as an object, not converted here, and the original query is unchanged.
PyObject* query_val(PyObject* self, KELVANE_CALL_PARAMS) noexcept {
    return py::object_entry([&]() -> py::Ref {
        static constexpr py::Signature signature{"QueryResult.val()", {"value"}, 1, 1, false};
        py::BoundArgs bound;
        if (!py::bind(signature, KELVANE_CALL_ARGS, bound)) return {};
        py::SharedBorrow borrow(query_object(self)->borrow);
        if (!borrow.ok()) return {};
        Query copy = query_object(self)->value;
        copy.command = "UPDATE";
        copy.keys.push_back(py::Ref::borrow(bound.values[0]));
        return new_query_result_object(std::move(copy));
    });
}

PyObject* query_mget(PyObject* self, KELVANE_CALL_PARAMS) noexcept {
    return py::object_entry([&]() -> py::Ref {
        static constexpr py::Signature signature = table_and_args("QueryResult.mget()");
        py::BoundArgs bound;
        if (!py::bind(signature, KELVANE_CALL_ARGS, bound)) return {};
        std::string table;
        std::vector<py::Ref> keys;
        if (!table_and_keys(KELVANE_CALL_ARGS, bound.values[0], table, keys)) return {};
        // Unlike the other query builders, mget changes this query itself. It therefore takes an
        // exclusive borrow, after the arguments are converted, and returns self as a new reference
        // so calls can be chained.
        py::ExclusiveBorrow borrow(query_object(self)->borrow);
        if (!borrow.ok()) return {};
        if (!push_operation(query_object(self)->value, "GET", std::move(table), std::move(keys))) return {};
        return py::Ref::borrow(self);
    });
}

PyObject* query_tobytes(PyObject* self, PyObject*) noexcept {
    return py::object_entry([&]() -> py::Ref {
        py::SharedBorrow borrow(query_object(self)->borrow);
        if (!borrow.ok()) return {};
        return query_packet_bytes(query_object(self)->value);
    });
}

PyObject* query_url(PyObject* self, PyObject*) noexcept {
    return py::object_entry([&]() -> py::Ref {
        py::SharedBorrow borrow(query_object(self)->borrow);
        if (!borrow.ok()) return {};
        // The request text T is returned as the str "/?T".
        const std::string url = "/?" + build_request_text(query_object(self)->value);
        return py::Ref::steal(PyUnicode_DecodeUTF8(url.data(), static_cast<Py_ssize_t>(url.size()), nullptr));
    });
}

py::Ref extend_by_index(PyObject* self, PyObject* key) {
    const Query& query = query_object(self)->value;
    // For a slice the path item is "[start:stop]", with an empty side for None, so q[2:] appends
    // "[2:]". The slice's step is never read.
    if (Py_TYPE(key) == &PySlice_Type) {
        std::string start;
        std::string stop;
        if (!slice_bound_text(key, "start", start) || !slice_bound_text(key, "stop", stop)) return {};
        return extended(query, "[" + start + ":" + stop + "]");
    }
    // Anything with __index__ is accepted. A failed conversion, or a value outside long long such
    // as 2**70, is replaced by the single TypeError below.
    py::Ref index = py::Ref::steal(PyNumber_Index(key));
    int overflow = 0;
    const long long value = index ? PyLong_AsLongLongAndOverflow(index.get(), &overflow) : -1;
    if (!index || overflow != 0 || (value == -1 && PyErr_Occurred())) {
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, "Index must be str, int, or slice");
        return {};
    }
    // 24 chars hold any long long: the widest, -9223372036854775808, is 20 chars, so to_chars
    // always has room.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    return extended(query, std::string(digits, end));
}

}  // namespace kelvane
