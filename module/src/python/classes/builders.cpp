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

std::vector<py::Ref> collect_keys(PyObject* tuple) {
    std::vector<py::Ref> keys;
    const Py_ssize_t size = PyTuple_Size(tuple);
    if (size > 0) keys.reserve(static_cast<std::size_t>(size));
    for (Py_ssize_t i = 0; i < size; ++i) keys.push_back(py::Ref::borrow(PyTuple_GetItem(tuple, i)));
    return keys;
}

std::vector<py::Ref> collect_keys_after_table(const py::CallArgs& call) {
    std::vector<py::Ref> keys;
    const Py_ssize_t count = call.positional_count();
    if (count > 1) keys.reserve(static_cast<std::size_t>(count - 1));
    for (Py_ssize_t i = 1; i < count; ++i) keys.push_back(py::Ref::borrow(call.positional(i)));
    return keys;
}

Client& client_of(PyObject* self) { return py::as_object<Client>(self)->value; }
QueryObject* query_object(PyObject* self) { return py::as_object<Query>(self); }

// get, set, delete, len, keys, setl, setr, vals of the client: (table, *args).
PyObject* client_table_builder(PyObject* self, const py::CallArgs& call, const char* display, const char* command) {
    return py::object_entry([&]() -> py::Ref {
        const py::Signature signature{display, {"table"}, 1, 1, true};
        py::BoundArgs bound;
        if (!py::bind(signature, call, bound)) return {};
        std::string table;
        if (!py::to_utf8(bound.values[0], table)) {
            py::add_parameter_note("table");
            return {};
        }
        std::vector<py::Ref> keys = collect_keys(bound.rest.get());
        py::SharedBorrow borrow(py::as_object<Client>(self)->borrow);
        if (!borrow.ok()) return {};
        return start_query(client_of(self), command, std::move(table), std::move(keys));
    });
}

// mget and mset of the client: (*args), the first being the table when there is one.
PyObject* client_multi_builder(PyObject* self, const py::CallArgs& call, const char* display, const char* command) {
    return py::object_entry([&]() -> py::Ref {
        const py::Signature signature{display, {}, 0, 0, true};
        py::BoundArgs bound;
        if (!py::bind(signature, call, bound)) return {};
        std::string table;
        std::vector<py::Ref> keys;
        if (!table_and_keys(call, table, keys)) return {};
        py::SharedBorrow borrow(py::as_object<Client>(self)->borrow);
        if (!borrow.ok()) return {};
        return start_query(client_of(self), command, std::move(table), std::move(keys));
    });
}

// A new query: a copy of this one with `item` appended to its path.
py::Ref extended(const Query& query, std::string item) {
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
    py::Ref text = py::Ref::steal(PyObject_Str(bound.get()));
    if (!text) return false;
    return py::to_utf8(text.get(), out);
}

}  // namespace

py::Ref start_query(const Client& client, std::string command, std::string table, std::vector<py::Ref> keys) {
    Query query;
    query.command = std::move(command);
    query.table = std::move(table);
    query.keys = std::move(keys);
    query.client = client;
    return new_query_result_object(std::move(query));
}

bool table_and_keys(const py::CallArgs& call, std::string& table, std::vector<py::Ref>& keys) {
    if (call.positional_count() == 0) return true;
    if (!py::to_utf8(call.positional(0), table)) return false;
    keys = collect_keys_after_table(call);
    return true;
}

PyObject* client_pipe(PyObject* self, PyObject*) noexcept {
    return py::object_entry([&]() -> py::Ref {
        py::SharedBorrow borrow(py::as_object<Client>(self)->borrow);
        if (!borrow.ok()) return {};
        return start_query(client_of(self), {}, {}, {});
    });
}

PyObject* client_get(PyObject* self, KELVANE_CALL_PARAMS) noexcept {
    return client_table_builder(self, KELVANE_CALL_ARGS, "KelvaneClient.get()", "GET");
}
PyObject* client_set(PyObject* self, KELVANE_CALL_PARAMS) noexcept {
    return client_table_builder(self, KELVANE_CALL_ARGS, "KelvaneClient.set()", "SET");
}
PyObject* client_delete(PyObject* self, KELVANE_CALL_PARAMS) noexcept {
    return client_table_builder(self, KELVANE_CALL_ARGS, "KelvaneClient.delete()", "DEL");
}
PyObject* client_len(PyObject* self, KELVANE_CALL_PARAMS) noexcept {
    return client_table_builder(self, KELVANE_CALL_ARGS, "KelvaneClient.len()", "LEN");
}
PyObject* client_keys(PyObject* self, KELVANE_CALL_PARAMS) noexcept {
    return client_table_builder(self, KELVANE_CALL_ARGS, "KelvaneClient.keys()", "KEYS");
}
PyObject* client_setl(PyObject* self, KELVANE_CALL_PARAMS) noexcept {
    return client_table_builder(self, KELVANE_CALL_ARGS, "KelvaneClient.setl()", "SETL");
}
PyObject* client_setr(PyObject* self, KELVANE_CALL_PARAMS) noexcept {
    return client_table_builder(self, KELVANE_CALL_ARGS, "KelvaneClient.setr()", "SETR");
}
PyObject* client_vals(PyObject* self, KELVANE_CALL_PARAMS) noexcept {
    return client_table_builder(self, KELVANE_CALL_ARGS, "KelvaneClient.vals()", "VALS");
}
PyObject* client_mget(PyObject* self, KELVANE_CALL_PARAMS) noexcept {
    return client_multi_builder(self, KELVANE_CALL_ARGS, "KelvaneClient.mget()", "GET");
}
PyObject* client_mset(PyObject* self, KELVANE_CALL_PARAMS) noexcept {
    return client_multi_builder(self, KELVANE_CALL_ARGS, "KelvaneClient.mset()", "SET");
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
        static constexpr py::Signature signature{"QueryResult.mget()", {"table"}, 1, 1, true};
        py::BoundArgs bound;
        if (!py::bind(signature, KELVANE_CALL_ARGS, bound)) return {};
        std::string table;
        if (!py::to_utf8(bound.values[0], table)) {
            py::add_parameter_note("table");
            return {};
        }
        py::ExclusiveBorrow borrow(query_object(self)->borrow);
        if (!borrow.ok()) return {};
        if (!push_operation(query_object(self)->value, "GET", std::move(table), collect_keys(bound.rest.get()))) {
            return {};
        }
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
        const std::string url = "/?" + build_request_text(query_object(self)->value);
        return py::Ref::steal(PyUnicode_DecodeUTF8(url.data(), static_cast<Py_ssize_t>(url.size()), nullptr));
    });
}

py::Ref extend_by_index(PyObject* self, PyObject* key) {
    const Query& query = query_object(self)->value;
    if (Py_TYPE(key) == &PySlice_Type) {
        std::string start;
        std::string stop;
        if (!slice_bound_text(key, "start", start) || !slice_bound_text(key, "stop", stop)) return {};
        return extended(query, "[" + start + ":" + stop + "]");
    }
    py::Ref index = py::Ref::steal(PyNumber_Index(key));
    int overflow = 0;
    const long long value = index ? PyLong_AsLongLongAndOverflow(index.get(), &overflow) : -1;
    if (!index || overflow != 0 || (value == -1 && PyErr_Occurred())) {
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, "Index must be str, int, or slice");
        return {};
    }
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    return extended(query, std::string(digits, end));
}

}  // namespace kelvane
