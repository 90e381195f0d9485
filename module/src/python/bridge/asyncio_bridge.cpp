// The asyncio entry points: KelvaneClient.send and awaiting a QueryResult start a request on a runtime worker and give
// the caller a future of the running event loop; the worker hands the outcome to the loop's completion queue
// (loop_queue.hpp), which the loop drains on its own thread (completion_drain.hpp).

#include "binding/borrow.hpp"
#include "binding/entry.hpp"
#include "binding/interpreter_exit.hpp"
#include "binding/object.hpp"
#include "bridge/bridge_entries.hpp"
#include "bridge/loop_queue.hpp"
#include "bridge/loop_registry.hpp"
#include "bridge/message_bytes.hpp"
#include "client/client.hpp"
#include "engine/request_engine.hpp"
#include "query/packet.hpp"
#include "query/query.hpp"

#include <asio/co_spawn.hpp>

namespace kelvane {

namespace {

const py::Signature send_signature{"KelvaneClient.send()", {"message"}, 1, 1, false};

// The asyncio request task. It holds the settings, the bytes, the future, the queue of the future's loop and the
// runtime itself, so that releasing the client never drops a request whose future someone awaits. When the task
// holds the last reference, the runtime's deleter hands the join of the workers to a thread of its own.
asio::awaitable<void> complete_asyncio_future(std::shared_ptr<Runtime> runtime,
                                              std::shared_ptr<asio::io_context> context,
                                              std::shared_ptr<const ClientConfig> config, std::string bytes,
                                              std::shared_ptr<LoopQueue> queue, py::Ref future) {
    RequestResult result = co_await execute_request(std::move(context), config, std::move(bytes));
    config.reset();
    complete_on_loop(queue, std::move(future), std::move(result));
    queue.reset();
    runtime.reset();
}

}  // namespace

// Creates the future on the running loop and starts the request on the runtime; the future (new reference), or
// null with the error set, in which case nothing was started.
py::Ref start_asyncio_request(const Client& client, std::string bytes) {
    if (!py::admit_later_completion()) {
        PyErr_SetString(PyExc_RuntimeError, "the interpreter is exiting: asyncio requests can no longer complete");
        return {};
    }
    py::Ref asyncio = py::Ref::steal(PyImport_ImportModule("asyncio"));
    if (!asyncio) return {};
    py::Ref loop = py::Ref::steal(PyObject_CallMethod(asyncio.get(), "get_running_loop", nullptr));
    if (!loop) return {};
    py::Ref future = py::Ref::steal(PyObject_CallMethod(loop.get(), "create_future", nullptr));
    if (!future) return {};
    std::shared_ptr<LoopQueue> queue = queue_for(loop);
    if (!queue) return {};
    // The request runs on the worker that serves this thread, from its start to its completion.
    client.runtime->submit([runtime = client.runtime, config = client.config, bytes = std::move(bytes),
                            queue = std::move(queue), future]() mutable {
        const std::shared_ptr<asio::io_context>& context = *Runtime::worker_context();
        asio::co_spawn(*context,
                       complete_asyncio_future(runtime, context, std::move(config), std::move(bytes), std::move(queue),
                                               std::move(future)),
                       [](std::exception_ptr error) {
                           if (error) internal_fault("an asyncio request ended by an exception");
                       });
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
        return start_asyncio_request(py::as_object<Client>(self)->value, std::move(*bytes));
    });
}

PyObject* query_await(PyObject* self) noexcept {
    return py::object_entry([&]() -> py::Ref {
        py::SharedBorrow borrow(py::as_object<Query>(self)->borrow);
        if (!borrow.ok()) return {};
        const Query& query = py::as_object<Query>(self)->value;
        auto packet = query_packet(query);
        if (!packet) return {};
        py::Ref future = start_asyncio_request(query.client, std::move(*packet));
        if (!future) return {};
        return py::Ref::steal(PyObject_CallMethod(future.get(), "__await__", nullptr));
    });
}

}  // namespace kelvane
