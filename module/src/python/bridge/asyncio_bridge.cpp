#include <asio/co_spawn.hpp>

#include <mutex>
#include <unordered_map>
#include <vector>

#include "binding/borrow.hpp"
#include "binding/entry.hpp"
#include "binding/interpreter_exit.hpp"
#include "binding/once.hpp"
#include "bridge/bridge_entries.hpp"
#include "bridge/loop_wakeup.hpp"
#include "bridge/message_bytes.hpp"
#include "binding/object.hpp"
#include "client/client.hpp"
#include "codec/decode_reply.hpp"
#include "engine/request_engine.hpp"
#include "codec/exceptions.hpp"
#include "query/packet.hpp"
#include "query/query.hpp"

namespace kelvane {

namespace {

const py::Signature send_signature{"KelvaneClient.send()", {"message"}, 1, 1, false};

py::Ref get_attribute_or_fault(PyObject* object, const char* name) {
    py::Ref attribute = py::Ref::steal(PyObject_GetAttrString(object, name));
    if (!attribute) internal_fault(std::string("missing attribute ") + name + " on an asyncio object");
    return attribute;
}

// Completions waiting for one event loop. Workers queue finished requests here; only the worker that finds the
// queue idle tells the loop, so a burst of replies costs the loop one wake-up. Where the loop can watch a descriptor
// (add_reader: the selector loops and others like them), that worker signals the queue's wake-up descriptor without
// the interpreter, so it never waits for the loop's thread to let go of it; elsewhere it takes the interpreter and
// schedules the drain with call_soon_threadsafe.
struct LoopQueue {
    struct Completion {
        py::Ref future;
        RequestResult result;
    };

    LoopWakeup wakeup;
    bool watched = false;  // the loop watches `wakeup`; set before any worker sees the queue
    // The loop, held only by a queue that it does not watch: a watched queue is held by the loop (its reader), and
    // the reverse would keep both alive for ever.
    py::Ref loop;
    std::mutex mutex;
    std::vector<Completion> pending;
    bool drain_scheduled = false;
};

PyObject* drain_completions_function();

void free_queue_capsule(PyObject* capsule) noexcept {
    delete static_cast<std::shared_ptr<LoopQueue>*>(PyCapsule_GetPointer(capsule, "kelvane.loop_queue"));
}

py::Ref queue_capsule(const std::shared_ptr<LoopQueue>& queue) {
    return py::Ref::steal(
        PyCapsule_New(new std::shared_ptr<LoopQueue>(queue), "kelvane.loop_queue", free_queue_capsule));
}

// Asks the loop to watch the queue's wake-up descriptor; false (and no error) where it cannot.
bool watch(const std::shared_ptr<LoopQueue>& queue, PyObject* loop) {
    if (!queue->wakeup.valid()) return false;
    py::Ref fd = py::Ref::steal(PyLong_FromLong(queue->wakeup.fd()));
    py::Ref capsule = queue_capsule(queue);
    PyObject* drain = drain_completions_function();
    if (!fd || !capsule || drain == nullptr) {
        PyErr_Clear();
        return false;
    }
    py::Ref added = py::Ref::steal(PyObject_CallMethod(loop, "add_reader", "OOO", fd.get(), drain, capsule.get()));
    if (!added) {
        PyErr_Clear();  // NotImplementedError, for one: the loop watches no descriptors
        return false;
    }
    return true;
}

// One queue per live loop. Entries are looked up and made on the loop's own thread, with the interpreter held. A
// queue found alive belongs to the loop at that address: it is held by its loop, or by requests whose futures hold
// their loop, so that loop cannot have died and left its address to another.
std::mutex registry_mutex;
std::unordered_map<PyObject*, std::weak_ptr<LoopQueue>> registry;

std::shared_ptr<LoopQueue> queue_for(const py::Ref& loop) {
    {
        std::lock_guard lock(registry_mutex);
        auto found = registry.find(loop.get());
        if (found != registry.end()) {
            if (auto queue = found->second.lock()) return queue;
        }
    }
    // Made without the registry's lock, which must never be held across a call into Python; only this thread runs
    // the loop, so no other can make its queue meanwhile.
    auto queue = std::make_shared<LoopQueue>();
    queue->watched = watch(queue, loop.get());
    if (!queue->watched) queue->loop = loop;
    std::lock_guard lock(registry_mutex);
    for (auto it = registry.begin(); it != registry.end();) {
        it = it->second.expired() ? registry.erase(it) : std::next(it);
    }
    registry[loop.get()] = queue;
    return queue;
}

// Runs on the event loop's thread: completes every queued request, but only futures that are still pending, so a
// future cancelled (or timed out) meanwhile does not make the loop log an InvalidStateError.
PyObject* drain_completions(PyObject*, PyObject* capsule) noexcept {
    return py::object_entry([&]() -> py::Ref {
        auto* queue = static_cast<std::shared_ptr<LoopQueue>*>(PyCapsule_GetPointer(capsule, "kelvane.loop_queue"));
        if (queue == nullptr) return {};
        // Cleared before the queue is taken: a signal made after the take stays, for the completions it announces.
        if ((*queue)->watched) (*queue)->wakeup.clear();
        std::vector<LoopQueue::Completion> batch;
        {
            std::lock_guard lock((*queue)->mutex);
            batch.swap((*queue)->pending);
            (*queue)->drain_scheduled = false;
        }
        for (auto& completion : batch) {
            PyObject* future = completion.future.get();
            py::Ref outcome;
            const char* setter = "set_result";
            if (completion.result) {
                outcome = decode_reply(completion.result.value());
            } else {
                outcome = py::Ref::steal(client_error_to_exception(std::move(completion.result).error()).make());
                setter = "set_exception";
            }
            completion.result = RequestResult{};
            py::Ref done = py::Ref::steal(PyObject_CallMethod(future, "done", nullptr));
            const int is_done = done ? PyObject_IsTrue(done.get()) : -1;
            if (is_done == 0) {
                py::Ref set = get_attribute_or_fault(future, setter);
                py::Ref ignored = py::Ref::steal(PyObject_CallFunctionObjArgs(set.get(), outcome.get(), nullptr));
            }
            PyErr_Clear();  // one future's failure must not keep the others from completing
        }
        return py::Ref::borrow(Py_None);
    });
}

PyMethodDef drain_completions_def = {"drain_completions", py::as_method(drain_completions), METH_O, nullptr};
py::OnceCell drain_completions_cell;

PyObject* drain_completions_function() {
    return drain_completions_cell.get([] { return PyCFunction_New(&drain_completions_def, nullptr); });
}

// Queues a finished request; the first one into an idle queue tells the loop.
void complete_on_loop(const std::shared_ptr<LoopQueue>& queue, py::Ref future, RequestResult result) {
    {
        std::lock_guard lock(queue->mutex);
        queue->pending.push_back({std::move(future), std::move(result)});
        if (queue->drain_scheduled) return;
        queue->drain_scheduled = true;
    }
    if (queue->watched) {
        queue->wakeup.signal();
        return;
    }
    py::Attached attached;
    if (!attached.ok()) return;  // the interpreter is exiting: nobody will run the loop's callbacks any more
    py::Ref call_soon = get_attribute_or_fault(queue->loop.get(), "call_soon_threadsafe");
    py::Ref capsule = queue_capsule(queue);
    PyObject* drain = drain_completions_function();
    if (!capsule || drain == nullptr) internal_fault("cannot build the completion of an asyncio future");
    py::Ref scheduled =
        py::Ref::steal(PyObject_CallFunctionObjArgs(call_soon.get(), drain, capsule.get(), nullptr));
    if (!scheduled) {
        // A closed loop: nobody can run its callbacks any more, so its futures stay pending. Let go of them here,
        // while attached.
        PyErr_Clear();
        std::vector<LoopQueue::Completion> dropped;
        std::lock_guard lock(queue->mutex);
        dropped.swap(queue->pending);
        queue->drain_scheduled = false;
    }
}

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
py::Ref start_asyncio_request(const std::shared_ptr<Runtime>& runtime, std::shared_ptr<const ClientConfig> config,
                              std::string bytes) {
    if (py::gate_closed()) {
        // No worker may complete the future any more. A daemon thread waits for the process's end here, as one that
        // comes back from a blocking wait does; the thread that runs the exit (an exit function that runs after the
        // module's own) gets an error rather than a future that never completes.
        if (py::shut_out()) {
            py::Detached detached;
            py::park_until_process_end();
        }
        PyErr_SetString(PyExc_RuntimeError, "the interpreter is exiting: asyncio requests can no longer complete");
        return {};
    }
    py::Ref asyncio = py::Ref::steal(PyImport_ImportModule("asyncio"));
    if (!asyncio) return {};
    py::Ref loop = py::Ref::steal(PyObject_CallMethod(asyncio.get(), "get_running_loop", nullptr));
    if (!loop) return {};
    py::Ref future = py::Ref::steal(PyObject_CallMethod(loop.get(), "create_future", nullptr));
    if (!future) return {};
    if (drain_completions_function() == nullptr) return {};
    // The request runs on the worker that serves this thread, from its start to its completion.
    runtime->submit([runtime, config = std::move(config), bytes = std::move(bytes), queue = queue_for(loop),
                     future]() mutable {
        const std::shared_ptr<asio::io_context>& context = *Runtime::worker_context();
        asio::co_spawn(*context,
                       complete_asyncio_future(runtime, context, std::move(config), std::move(bytes),
                                               std::move(queue), std::move(future)),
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
