/*
 * Defines the KelvaneClient type, built from a spec on first use and cached in a once cell.
 * Instances come only from new_client_object, which moves a Client value into a new object;
 * dealloc_object<Client> tears that value down.
 */
#include "client/client_object.hpp"

#include "binding/fault.hpp"
#include "binding/once.hpp"

namespace kelvane {
namespace {

// The table holds only its sentinel, so the type has no methods of its own here.
PyMethodDef client_methods[] = {
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot client_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(py::refuse_new)},  // only the module makes clients
    {Py_tp_dealloc, reinterpret_cast<void*>(py::dealloc_object<Client>)},
    {Py_tp_methods, client_methods},
    {0, nullptr},
};

PyType_Spec client_spec = {
    .name = "builtins.KelvaneClient",
    .basicsize = static_cast<int>(sizeof(ClientObject)),
    .itemsize = 0,
    .flags = Py_TPFLAGS_DEFAULT,  // no BASETYPE: not subclassable
    .slots = client_slots,
};

py::OnceCell client_type_cell;

}  // namespace

PyTypeObject* client_type() {
    return reinterpret_cast<PyTypeObject*>(client_type_cell.get([] { return PyType_FromSpec(&client_spec); }));
}

py::Ref new_client_object(Client client) {
    PyTypeObject* type = client_type();
    // A type that cannot be built is treated as fatal rather than raised as a Python error.
    if (type == nullptr) internal_fault("the KelvaneClient class could not be built");
    return py::new_object(type, std::move(client));
}

}  // namespace kelvane
