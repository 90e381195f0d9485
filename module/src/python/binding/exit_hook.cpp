#include "binding/exit_hook.hpp"

#include "binding/entry.hpp"
#include "binding/once.hpp"

namespace kelvane::py {
namespace {

// Exit functions run after the interpreter has joined its non-daemon threads and before it finalizes.
PyObject* on_exit(PyObject*, PyObject*) noexcept {
    return object_entry([] {
        close_to_workers();
        return Ref::borrow(Py_None);
    });
}

PyMethodDef on_exit_def = {"kelvane_on_exit", as_method(on_exit), METH_NOARGS, nullptr};

// Holds the registered hook, so that importing the module again does not register a second one.
OnceCell registered_hook;

}  // namespace

bool register_exit_hooks(void (*after_finalization)()) {
    return registered_hook.get([&]() -> PyObject* {
        Ref hook = Ref::steal(PyCFunction_New(&on_exit_def, nullptr));
        Ref atexit = hook ? Ref::steal(PyImport_ImportModule("atexit")) : Ref();
        Ref registered = atexit ? Ref::steal(PyObject_CallMethod(atexit.get(), "register", "O", hook.get())) : Ref();
        if (!registered) return nullptr;
        if (Py_AtExit(after_finalization) != 0) {
            PyErr_SetString(PyExc_RuntimeError, "cannot register a function to run at interpreter exit");
            return nullptr;
        }
        return hook.release();
    }) != nullptr;
}

}  // namespace kelvane::py
