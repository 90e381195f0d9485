#include "bridge/main_thread.hpp"

#include "binding/ref.hpp"
#include "core/process_fork.hpp"

#include <atomic>
#include <optional>

namespace kelvane {
namespace {

py::Ref module_if_loaded(const char* name) {
    PyObject* modules = PySys_GetObject("modules");  // borrowed
    return modules != nullptr ? py::Ref::steal(PyMapping_GetItemString(modules, name)) : py::Ref();
}

// The interpreter's own record where it has one (3.12 and later), else the one that the threading module keeps up
// to date across forks. Each step is a lookup or a call of a built-in function: no Python code runs.
std::optional<unsigned long> read_main_ident() {
    py::Ref ident;
    if (py::Ref thread = module_if_loaded("_thread")) {
        if (py::Ref get = py::Ref::steal(PyObject_GetAttrString(thread.get(), "_get_main_thread_ident"))) {
            ident = py::Ref::steal(PyObject_CallNoArgs(get.get()));
        }
    }
    if (!ident) {
        PyErr_Clear();
        py::Ref threading = module_if_loaded("threading");
        py::Ref main = threading ? py::Ref::steal(PyObject_GetAttrString(threading.get(), "_main_thread")) : py::Ref();
        ident = main ? py::Ref::steal(PyObject_GetAttrString(main.get(), "_ident")) : py::Ref();
    }
    const unsigned long value = ident ? PyLong_AsUnsignedLong(ident.get()) : 0;
    if (!ident || PyErr_Occurred() != nullptr) {
        PyErr_Clear();  // nothing to ask: no signal handlers run here then
        return std::nullopt;
    }
    return value;
}

}  // namespace

bool on_main_thread() {
    static std::atomic<unsigned long> main_ident{0};
    static std::atomic<unsigned> known_in_epoch{~0u};
    if (known_in_epoch.load(std::memory_order_acquire) != fork_epoch()) {
        const auto ident = read_main_ident();
        if (!ident) return false;
        main_ident.store(*ident, std::memory_order_relaxed);
        known_in_epoch.store(fork_epoch(), std::memory_order_release);
    }
    return main_ident.load(std::memory_order_relaxed) == PyThread_get_thread_ident();
}

bool load_main_thread_record() { return static_cast<bool>(py::Ref::steal(PyImport_ImportModule("threading"))); }

}  // namespace kelvane
