#include "classes/dynamic_commands.hpp"

#include "binding/args.hpp"
#include "binding/convert.hpp"
#include "binding/entry.hpp"
#include "binding/errors.hpp"
#include "classes/builders.hpp"
#include "classes/client_object.hpp"
#include "classes/query_object.hpp"
#include "query/packet.hpp"

#include <memory>
#include <string>
#include <vector>

namespace kelvane {
namespace {

constexpr const char* closure_capsule_name = "kelvane.command";

// What a command callable carries: the command text and either the query it changes or the client's shared settings
// and runtime, which the queries it starts take.
struct CommandClosure {
    std::string command;
    py::Ref query;
    Client client;
};

CommandClosure* closure_of(PyObject* capsule) {
    return static_cast<CommandClosure*>(PyCapsule_GetPointer(capsule, closure_capsule_name));
}

void destroy_closure(PyObject* capsule) noexcept {
    py::Entered entered;  // the interpreter runs this outside any entry function
    delete closure_of(capsule);
}

// A query's callable: queue the current operation and make the command the current one, on the same query.
py::Ref query_result_command_call(CommandClosure& closure, std::string table, std::vector<py::Ref> keys) {
    auto* object = py::as_object<Query>(closure.query.get());
    py::ExclusiveBorrow borrow(object->borrow);
    if (!borrow.ok()) return {};
    if (!push_operation(object->value, closure.command, std::move(table), std::move(keys))) return {};
    return closure.query;
}

// A client's callable: a new query with the command.
py::Ref client_command_call(const CommandClosure& closure, std::string table, std::vector<py::Ref> keys) {
    return start_query(closure.client, closure.command, std::move(table), std::move(keys));
}

PyObject* command_call(PyObject* capsule, KELVANE_CALL_PARAMS) noexcept {
    return py::object_entry([&]() -> py::Ref {
        CommandClosure* closure = closure_of(capsule);
        if (closure == nullptr) return {};
        std::string table;
        std::vector<py::Ref> keys;
        if (!table_and_keys(KELVANE_CALL_ARGS, nullptr, table, keys)) return {};
        if (closure->query) return query_result_command_call(*closure, std::move(table), std::move(keys));
        return client_command_call(*closure, std::move(table), std::move(keys));
    });
}

PyMethodDef command_method = {
    "command",
    py::as_method(command_call),
    py::keyword_call_flags,
    nullptr,
};

py::Ref new_command_callable(std::unique_ptr<CommandClosure> closure) {
    py::Ref capsule = py::Ref::steal(PyCapsule_New(closure.get(), closure_capsule_name, destroy_closure));
    if (!capsule) return {};
    (void)closure.release();  // owned by the capsule from here on
    return py::Ref::steal(PyCFunction_New(&command_method, capsule.get()));
}

// Generic lookup first; a missing attribute whose name begins with "m" becomes a command callable made by `make`.
template <class Make>
PyObject* lookup(PyObject* self, PyObject* name, Make&& make) noexcept {
    return py::object_entry([&]() -> py::Ref {
        if (py::Ref found = py::Ref::steal(PyObject_GenericGetAttr(self, name))) return found;
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return {};
        PyErr_Clear();
        std::string_view text;
        if (!py::utf8_view(name, text)) {
            py::add_parameter_note("name");
            return {};
        }
        if (text.empty() || text.front() != 'm') {
            PyErr_SetObject(PyExc_AttributeError, name);
            return {};
        }
        auto closure = std::make_unique<CommandClosure>();
        closure->command.assign(text.substr(1));
        if (!make(*closure)) return {};
        return new_command_callable(std::move(closure));
    });
}

}  // namespace

PyObject* client_getattro(PyObject* self, PyObject* name) noexcept {
    return lookup(self, name, [self](CommandClosure& closure) {
        auto* object = py::as_object<Client>(self);
        py::SharedBorrow borrow(object->borrow);
        if (!borrow.ok()) return false;
        closure.client = object->value;
        return true;
    });
}

PyObject* query_getattro(PyObject* self, PyObject* name) noexcept {
    return lookup(self, name, [self](CommandClosure& closure) {
        closure.query = py::Ref::borrow(self);
        return true;
    });
}

}  // namespace kelvane
