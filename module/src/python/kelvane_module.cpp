// The extension module's entry: the module definition and the exec step that fills the module.

#include "binding/entry.hpp"
#include "binding/errors.hpp"
#include "binding/interpreter_exit.hpp"
#include "bridge/main_thread.hpp"
#include "classes/client_object.hpp"
#include "classes/init.hpp"
#include "classes/query_object.hpp"
#include "client/client.hpp"
#include "codec/exceptions.hpp"
#include "kelvane_build_settings.hpp"

#include <optional>
#include <string>

namespace kelvane {
namespace {

// The default password of `rd` comes from the build's configuration; a build without one gives `rd` none.
std::optional<std::string> default_password() {
    constexpr std::string_view configured = KELVANE_RD_PASSWORD;
    if (configured.empty()) return std::nullopt;
    return std::string(configured);
}

bool add(PyObject* module, const char* name, PyObject* value) {
    return value != nullptr && PyModule_AddObjectRef(module, name, value) == 0;
}

bool populate_module(PyObject* module) {
    if (!add(module, "KelvaneError", kelvane_error_type()) ||
        !add(module, "ConnectionError", connection_error_type()) ||
        !add(module, "TimeoutError", timeout_error_type()) ||
        !add(module, "AuthenticationError", authentication_error_type()))
        return false;

    if (!add(module, "KelvaneClient", reinterpret_cast<PyObject*>(client_type())) ||
        !add(module, "QueryResult", reinterpret_cast<PyObject*>(query_type())))
        return false;

    py::Ref module_name = py::Ref::steal(PyModule_GetNameObject(module));
    if (!module_name) return false;
    py::Ref init = py::Ref::steal(PyCMethod_New(&init_method_def, module, module_name.get(), nullptr));
    if (!add(module, init_method_def.ml_name, init.get())) return false;

    Client client;
    if (!new_client("127.0.0.1", default_port, default_socket_timeout, default_password(), client)) return false;
    py::Ref rd = new_client_object(std::move(client));
    if (!add(module, "rd", rd.get())) return false;

    py::Ref all = py::Ref::steal(Py_BuildValue("(ss)", "rd", "init"));
    return add(module, "__all__", all.get());
}

// The module lives in the main interpreter alone. Its classes and exception types are made once per process, its
// exit function closes the runtimes' way into Python for the whole process, and runtime workers attach to the main
// interpreter: a subinterpreter would hold objects of another interpreter (which CPython does not allow: its type
// caches then resolve a method to another class's), and its end would shut the module out of every interpreter.
bool refuse_subinterpreter() {
    if (PyInterpreterState_GetID(PyInterpreterState_Get()) == 0) return false;
    PyErr_SetString(PyExc_ImportError,
                    "kelvane runs only in the main interpreter: it cannot be loaded in a subinterpreter");
    return true;
}

// The module lives in the first interpreter that loads it in the process. An embedding program may finalize that one
// and initialize another (its main interpreter too): the classes, exception types and exit function that the module
// made belong to the finalized one, and the release queue holds its objects, so the module refuses to load there.
bool refuse_second_life() {
    if (!py::interpreter_finalized()) return false;
    PyErr_SetString(PyExc_ImportError,
                    "kelvane cannot be loaded again in this process: the interpreter that loaded it has been "
                    "finalized");
    return true;
}

int module_exec(PyObject* module) noexcept {
    // First of all, before even the entry guard (which releases references queued by the main interpreter's clients):
    // a refused import touches nothing of the process (no exit function, no classes, no runtime, no thread).
    if (refuse_second_life() || refuse_subinterpreter()) return -1;
    return py::value_entry<int>([&] {
        if (module == nullptr) return -1;
        if (!PyModule_Check(module)) {
            py::set_not_instance_error(module, "module");
            return -1;
        }
        // Before the module makes its first runtime (rd's).
        if (!py::install_exit_protocol()) return -1;
        if (!load_main_thread_record()) return -1;
        return populate_module(module) ? 0 : -1;
    });
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(module_exec)},
#if defined(Py_mod_multiple_interpreters)
    // Lets the interpreter refuse the module before creating it, in a subinterpreter that checks its extensions (an
    // isolated one, and every one of a free-threaded interpreter; a legacy one that shares the lock does not, and the
    // exec step refuses there). Only the free-threaded build can declare it: the headers offer it from 3.12 on, and
    // the stable-ABI build promises 3.11, whose loader refuses a slot it does not know.
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
#endif
#if defined(KELVANE_FREE_THREADED)
    // Without this the interpreter turns its lock back on when the module is imported.
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
#endif
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "kelvane", "", 0, nullptr, module_slots, nullptr, nullptr, nullptr,
};

}  // namespace
}  // namespace kelvane

PyMODINIT_FUNC PyInit_kelvane(void) { return PyModuleDef_Init(&kelvane::module_def); }
