/*
 * Builds the Python class QueryResult the same way KelvaneClient is built: a method table, a slot
 * table and a spec. The type object is made once, on first use of query_type, and instances are
 * made only through new_query_result_object. Besides methods, it fills the mapping, await, repr,
 * iteration, truth and length slots, so a query can be awaited, iterated, subscripted, measured
 * and tested. Unknown attributes fall back to query_getattro, whose command callables extend this
 * same query.
 */
#include "classes/query_object.hpp"

#include "binding/entry.hpp"
#include "binding/fault.hpp"
#include "binding/once.hpp"
#include "bridge/bridge_entries.hpp"
#include "classes/builders.hpp"
#include "classes/dynamic_commands.hpp"

namespace kelvane {
namespace {

// Generic lookup runs before the dynamic commands, so mget is found here as this method rather
// than as a command callable.
PyMethodDef query_methods[] = {
    {"get", py::as_method(query_get), py::keyword_call_flags, "get($self, key)\n--\n\n"},
    {"all", py::as_method(query_all), METH_NOARGS, "all($self)\n--\n\n"},
    {"vals", py::as_method(query_vals), METH_NOARGS, "vals($self)\n--\n\n"},
    {"keys", py::as_method(query_keys), METH_NOARGS, "keys($self)\n--\n\n"},
    {"len", py::as_method(query_len), METH_NOARGS, "len($self)\n--\n\n"},
    {"set", py::as_method(query_set), py::keyword_call_flags, "set($self, key)\n--\n\n"},
    {"val", py::as_method(query_val), py::keyword_call_flags, "val($self, value)\n--\n\n"},
    {"mget", py::as_method(query_mget), py::keyword_call_flags, "mget($self, table, *args)\n--\n\n"},
    {"tobytes", py::as_method(query_tobytes), METH_NOARGS, "tobytes($self)\n--\n\n"},
    {"url", py::as_method(query_url), METH_NOARGS, "url($self)\n--\n\n"},
    {"do", py::as_method(query_do), METH_NOARGS, "do($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// QueryResult.__getitem__: a str key runs the query and subscripts its reply; an integer or a slice extends the query.
PyObject* query_subscript(PyObject* self, PyObject* key) noexcept {
    // The shared borrow is held for the whole call, including the subscript or extension that
    // follows; when it cannot be taken the call fails. q["name"] takes the text path. q[0],
    // q[1:3], and a str with lone surrogates, which UTF-8 cannot encode, all go to
    // extend_by_index.
    return py::object_entry([&]() -> py::Ref {
        py::SharedBorrow borrow(py::as_object<Query>(self)->borrow);
        if (!borrow.ok()) return {};
        if (PyUnicode_Check(key)) {
            Py_ssize_t size = 0;
            if (const char* text = PyUnicode_AsUTF8AndSize(key, &size)) {
                return query_subscript_by_text(self, std::string_view(text, static_cast<std::size_t>(size)));
            }
            PyErr_Clear();  // not encodable as UTF-8: no text key
        }
        return extend_by_index(self, key);
    });
}

PyType_Slot query_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(py::refuse_new)},  // only builders make queries
    {Py_tp_dealloc, reinterpret_cast<void*>(py::dealloc_object<Query>)},
    {Py_mp_subscript, reinterpret_cast<void*>(query_subscript)},
    {Py_am_await, reinterpret_cast<void*>(query_await)},
    {Py_tp_repr, reinterpret_cast<void*>(query_repr)},
    {Py_tp_iter, reinterpret_cast<void*>(query_iter)},
    {Py_nb_bool, reinterpret_cast<void*>(query_bool)},
    {Py_mp_length, reinterpret_cast<void*>(query_length)},
    {Py_tp_methods, query_methods},
    {Py_tp_getattro, reinterpret_cast<void*>(query_getattro)},  // unknown names beginning with "m" are commands
    {0, nullptr},
};

PyType_Spec query_spec = {
    .name = "builtins.QueryResult",
    .basicsize = static_cast<int>(sizeof(QueryObject)),
    .itemsize = 0,
    .flags = Py_TPFLAGS_DEFAULT,  // no BASETYPE: not subclassable
    .slots = query_slots,
};

py::OnceCell query_type_cell;

}  // namespace

PyTypeObject* query_type() {
    return reinterpret_cast<PyTypeObject*>(query_type_cell.get([] { return PyType_FromSpec(&query_spec); }));
}

py::Ref new_query_result_object(Query query) {
    PyTypeObject* type = query_type();
    if (type == nullptr) internal_fault("the QueryResult class could not be built");
    return py::new_object(type, std::move(query));
}

}  // namespace kelvane
