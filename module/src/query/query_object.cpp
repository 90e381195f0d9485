/*
 * Builds the QueryResult class from its spec and wraps Query values in its instances. query_type
 * makes the class at its first call through the once cell and returns that class afterwards.
 * new_query_result_object calls query_type and moves the query into a new object, and a class that
 * cannot be built is an internal fault.
 */
#include "query/query_object.hpp"

#include "binding/fault.hpp"
#include "binding/once.hpp"

namespace kelvane {
namespace {

// The class has no methods: the table holds only its end marker.
PyMethodDef query_methods[] = {
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot query_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(py::refuse_new)},  // only builders make queries
    {Py_tp_dealloc, reinterpret_cast<void*>(py::dealloc_object<Query>)},
    {Py_tp_methods, query_methods},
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
