/*
 * Builds the Python class KelvaneClient from a method table, a slot table and a spec, and wraps
 * Client values into instances of it. The class object is made on the first call to client_type
 * and kept in a once-cell. new_client_object is the only way shown to get an instance, because
 * tp_new refuses construction from Python. Attribute lookup goes through client_getattro, which
 * tries the normal lookup first, so the methods listed here win over the dynamic commands.
 */
#include "classes/client_object.hpp"

#include "binding/entry.hpp"
#include "binding/fault.hpp"
#include "binding/once.hpp"
#include "bridge/bridge_entries.hpp"
#include "classes/builders.hpp"
#include "classes/dynamic_commands.hpp"

namespace kelvane {
namespace {

// Each docstring is a text signature: the part before "\n--\n\n" becomes __text_signature__, and
// $self marks the bound instance. Generic lookup runs before the dynamic commands, so mget and
// mset here shadow the command callables those names would otherwise make.
PyMethodDef client_methods[] = {
    {"pipe", py::as_method(client_pipe), METH_NOARGS, "pipe($self)\n--\n\n"},
    {"send", py::as_method(client_send), py::keyword_call_flags, "send($self, message)\n--\n\n"},
    {"send_sync", py::as_method(client_send_sync), py::keyword_call_flags, "send_sync($self, message)\n--\n\n"},
    {"close", py::as_method(client_close), METH_NOARGS, "close($self)\n--\n\n"},
    {"get", py::as_method(client_get), py::keyword_call_flags, "get($self, table, *args)\n--\n\n"},
    {"set", py::as_method(client_set), py::keyword_call_flags, "set($self, table, *args)\n--\n\n"},
    {"delete", py::as_method(client_delete), py::keyword_call_flags, "delete($self, table, *args)\n--\n\n"},
    {"len", py::as_method(client_len), py::keyword_call_flags, "len($self, table, *args)\n--\n\n"},
    {"keys", py::as_method(client_keys), py::keyword_call_flags, "keys($self, table, *args)\n--\n\n"},
    {"setl", py::as_method(client_setl), py::keyword_call_flags, "setl($self, table, *args)\n--\n\n"},
    {"setr", py::as_method(client_setr), py::keyword_call_flags, "setr($self, table, *args)\n--\n\n"},
    {"vals", py::as_method(client_vals), py::keyword_call_flags, "vals($self, table, *args)\n--\n\n"},
    {"mget", py::as_method(client_mget), py::keyword_call_flags, "mget($self, *args)\n--\n\n"},
    {"mset", py::as_method(client_mset), py::keyword_call_flags, "mset($self, *args)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot client_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(py::refuse_new)},  // only the module makes clients
    {Py_tp_dealloc, reinterpret_cast<void*>(py::dealloc_object<Client>)},
    {Py_tp_methods, client_methods},
    {Py_tp_getattro, reinterpret_cast<void*>(client_getattro)},  // unknown names beginning with "m" are commands
    {0, nullptr},
};

// The part of the name before the last dot becomes the class's __module__, so the class reports
// itself as a builtin named plainly KelvaneClient.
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
    if (type == nullptr) internal_fault("the KelvaneClient class could not be built");
    return py::new_object(type, std::move(client));
}

}  // namespace kelvane
