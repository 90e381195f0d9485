#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>

#include "binding/borrow.hpp"
#include "binding/entry.hpp"
#include "binding/once.hpp"
#include "bridge/bridge_entries.hpp"
#include "bridge/message_bytes.hpp"
#include "bridge/runtime_keeper.hpp"
#include "client/client_object.hpp"
#include "codec/decode_reply.hpp"
#include "engine/request_engine.hpp"
#include "exceptions.hpp"
#include "query/packet.hpp"
#include "query/query_object.hpp"

namespace kelvane {

namespace {

const py::Signature send_signature{"KelvaneClient.send()", {"message"}, 1, 1, false};

// Runs on the event loop's thread: sets the outcome only on a future that is still pending, so a future
// cancelled (or timed out) meanwhile does not make the loop log an InvalidStateError.
PyObject* complete_if_pending(PyObject*, PyObject* const* args, Py_ssize_t nargs) noexcept {
    return py::object_entry([&]() -> py::Ref {
        if (nargs != 3) {
            PyErr_SetString(PyExc_TypeError, "complete_if_pending() takes 3 arguments");
            return {};
        }
        py::Ref done = py::Ref::steal(PyObject_CallMethod(args[0], "done", nullptr));
        if (!done) return {};
        const int is_done = PyObject_IsTrue(done.get());
        if (is_done < 0) return {};
        if (is_done) return py::Ref::borrow(Py_None);
        return py::Ref::steal(PyObject_CallFunctionObjArgs(args[1], args[2], nullptr));
    });
}

PyMethodDef complete_if_pending_def = {"complete_if_pending", py::as_method(complete_if_pending), METH_FASTCALL,
                                       nullptr};
py::OnceCell complete_if_pending_cell;

PyObject* complete_if_pending_function() {
    return complete_if_pending_cell.get([] { return PyCFunction_New(&complete_if_pending_def, nullptr); });
}

py::Ref get_attribute_or_fault(PyObject* object, const char* name) {
    py::Ref attribute = py::Ref::steal(PyObject_GetAttrString(object, name));
    if (!attribute) internal_fault(std::string("missing attribute ") + name + " on an asyncio object");
    return attribute;
}

// The asyncio request task. It holds the runtime (see runtime_keeper.hpp), the settings, the bytes, and one
// reference each to the loop and the future.
asio::awaitable<void> complete_asyncio_future(std::shared_ptr<Runtime> runtime,
                                              std::shared_ptr<const ClientConfig> config, std::string bytes,
                                              py::Ref loop, py::Ref future) {
    RequestResult result = co_await execute_request(runtime->context(), config, std::move(bytes));
    {
        py::Attached attached;
        py::Ref call_soon = get_attribute_or_fault(loop.get(), "call_soon_threadsafe");
        py::Ref outcome;
        py::Ref setter;
        if (result) {
            outcome = decode_reply(result.value());
            result = RequestResult{};
            setter = get_attribute_or_fault(future.get(), "set_result");
        } else {
            outcome = py::Ref::steal(client_error_to_exception(std::move(result).error()).make());
            setter = get_attribute_or_fault(future.get(), "set_exception");
        }
        PyObject* guard = complete_if_pending_function();
        if (guard == nullptr || !outcome) internal_fault("cannot build the completion of an asyncio future");
        // A closed loop raises here; the future then stays pending, as nobody can run it any more.
        py::Ref scheduled = py::Ref::steal(
            PyObject_CallFunctionObjArgs(call_soon.get(), guard, future.get(), setter.get(), outcome.get(), nullptr));
        if (!scheduled) PyErr_Clear();
        // Let go of every Python reference while still attached.
        future = {};
        loop = {};
    }
    config.reset();
    release_runtime_later(std::move(runtime));
}

}  // namespace

// Creates the future on the running loop and starts the request on the runtime; the future (new reference), or
// null with the error set, in which case nothing was started.
py::Ref start_asyncio_request(const std::shared_ptr<Runtime>& runtime, std::shared_ptr<const ClientConfig> config,
                              std::string bytes) {
    py::Ref asyncio = py::Ref::steal(PyImport_ImportModule("asyncio"));
    if (!asyncio) return {};
    py::Ref loop = py::Ref::steal(PyObject_CallMethod(asyncio.get(), "get_running_loop", nullptr));
    if (!loop) return {};
    py::Ref future = py::Ref::steal(PyObject_CallMethod(loop.get(), "create_future", nullptr));
    if (!future) return {};
    if (complete_if_pending_function() == nullptr) return {};
    asio::co_spawn(asio::make_strand(runtime->context()),
                   complete_asyncio_future(runtime, std::move(config), std::move(bytes), loop, future),
                   [](std::exception_ptr error) {
                       if (error) internal_fault("an asyncio request ended by an exception");
                   });
    return future;
}

PyObject* client_send(PyObject* self, KELVANE_CALL_PARAMS) noexcept {
    return py::object_entry([&]() -> py::Ref {
        py::BoundArgs args;
        if (!py::bind(send_signature, KELVANE_CALL_ARGS, args)) return {};
        py::SharedBorrow borrow(py::as_object<Client>(self)->borrow);
        if (!borrow.ok()) return {};
        auto bytes = message_to_bytes(args.values[0]);
        if (!bytes) return {};
        const Client& client = py::as_object<Client>(self)->value;
        return start_asyncio_request(client.runtime, client.config, std::move(*bytes));
    });
}

PyObject* query_await(PyObject* self) noexcept {
    return py::object_entry([&]() -> py::Ref {
        py::SharedBorrow borrow(py::as_object<Query>(self)->borrow);
        if (!borrow.ok()) return {};
        const Query& query = py::as_object<Query>(self)->value;
        auto packet = query_packet(query);
        if (!packet) return {};
        py::Ref future = start_asyncio_request(query.runtime, query.config, std::move(*packet));
        if (!future) return {};
        return py::Ref::steal(PyObject_CallMethod(future.get(), "__await__", nullptr));
    });
}

}  // namespace kelvane
