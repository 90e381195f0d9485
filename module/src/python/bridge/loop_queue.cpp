#include "bridge/loop_queue.hpp"

#include "binding/attach.hpp"
#include "binding/fault.hpp"
#include "binding/object.hpp"
#include "binding/once.hpp"
#include "bridge/completion_drain.hpp"

#include <new>
#include <utility>

namespace kelvane {
namespace {

struct QueueHandle {
    PyObject_HEAD std::shared_ptr<LoopQueue> queue;  // null once a drain handle has been drained
    bool reader;
};

QueueHandle* as_handle(PyObject* self) noexcept { return reinterpret_cast<QueueHandle*>(self); }

int traverse_handle(PyObject* self, visitproc visit, void* arg) noexcept {
    Py_VISIT(Py_TYPE(self));
    const auto& queue = as_handle(self)->queue;
    if (!queue) return 0;
    // Held only for moments, by threads that never wait for the interpreter meanwhile.
    const auto lock = queue->lock();
    for (const auto& completion : queue->pending) Py_VISIT(completion.future.get());
    Py_VISIT(queue->loop.get());
    return 0;
}

// Lets go of what the handle shows the collector: the futures of a loop that nobody will run any more (closed, or
// garbage), and the loop.
void let_go(LoopQueue& queue) noexcept {
    py::Entered entered;  // the references are released here and now, not queued
    std::vector<LoopQueue::Completion> dropped;
    py::Ref loop;
    const auto lock = queue.lock();
    dropped.swap(queue.pending);
    loop = std::move(queue.loop);
    queue.drain_scheduled = false;
}

int clear_handle(PyObject* self) noexcept {
    if (const auto& queue = as_handle(self)->queue) let_go(*queue);
    return 0;
}

void dealloc_handle(PyObject* self) noexcept {
    py::Entered entered;
    PyObject_GC_UnTrack(self);
    QueueHandle* handle = as_handle(self);
    if (handle->queue && handle->reader) handle->queue->watched.store(false, std::memory_order_release);
    clear_handle(self);
    handle->queue.~shared_ptr();
    PyTypeObject* type = Py_TYPE(self);
    auto free_object = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    free_object(self);
    Py_DECREF(type);
}

PyType_Slot handle_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(py::refuse_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_handle)},
    {Py_tp_traverse, reinterpret_cast<void*>(traverse_handle)},
    {Py_tp_clear, reinterpret_cast<void*>(clear_handle)},
    {0, nullptr},
};

PyType_Spec handle_spec = {
    .name = "kelvane.CompletionQueue",
    .basicsize = static_cast<int>(sizeof(QueueHandle)),
    .itemsize = 0,
    .flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC,
    .slots = handle_slots,
};

py::OnceCell handle_type_cell;

PyTypeObject* handle_type() {
    return reinterpret_cast<PyTypeObject*>(handle_type_cell.get([] { return PyType_FromSpec(&handle_spec); }));
}

py::Ref new_handle(bool reader) {
    PyTypeObject* type = handle_type();
    if (type == nullptr) return {};
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
    PyObject* self = alloc(type, 0);  // zeroed: an empty queue pointer until it is made below
    if (self == nullptr) return {};
    QueueHandle* handle = as_handle(self);
    new (&handle->queue) std::shared_ptr<LoopQueue>();
    handle->reader = reader;
    return py::Ref::steal(self);
}

// On a worker that holds the interpreter: schedules the drain of a queue that its loop does not watch. A loop that
// is closed (call_soon_threadsafe refuses), or whose watch has gone, will run no callback any more: its completions
// are let go of here, while attached.
void schedule_drain(const std::shared_ptr<LoopQueue>& queue) {
    py::Ref loop;
    {
        const auto lock = queue->lock();
        loop = queue->loop;
    }
    if (loop) {
        py::Ref call_soon = py::Ref::steal(PyObject_GetAttrString(loop.get(), "call_soon_threadsafe"));
        if (!call_soon) internal_fault("missing attribute call_soon_threadsafe on an asyncio object");
        py::Ref handle = new_drain_handle(queue);
        PyObject* drain = drain_completions_function();
        if (!handle || drain == nullptr) internal_fault("cannot build the completion of an asyncio future");
        py::Ref scheduled = py::Ref::steal(PyObject_CallFunctionObjArgs(call_soon.get(), drain, handle.get(), nullptr));
        if (scheduled) return;
        PyErr_Clear();
        // The refused handle may live on (in the refusal's traceback): it must show the collector nothing.
        queue_to_drain(handle.get());
    }
    let_go(*queue);
}

}  // namespace

std::unique_lock<std::mutex> LoopQueue::lock() {
    renew_if_forked(epoch_, [this] {
        // Free: nobody held it at the fork, and what it guards is whole.
        if (!held_at_the_fork(*mutex_)) return;
        // Held by a thread this process does not have: that mutex and the completions are left as they are, never
        // destroyed (their references belong to a half-made change), and the queue starts anew.
        (void)mutex_.release();
        mutex_ = std::make_unique<std::mutex>();
        new (&pending) std::vector<Completion>();
        drain_scheduled = false;
    });
    return std::unique_lock(*mutex_);
}

py::Ref new_drain_handle(std::shared_ptr<LoopQueue> queue) {
    py::Ref handle = new_handle(false);
    if (handle) as_handle(handle.get())->queue = std::move(queue);
    return handle;
}

py::Ref new_reader_handle() { return new_handle(true); }

void start_watch(PyObject* handle, std::shared_ptr<LoopQueue> queue) noexcept {
    queue->watched.store(true, std::memory_order_release);
    as_handle(handle)->queue = std::move(queue);
}

bool is_queue_handle(PyObject* object) noexcept {
    PyTypeObject* type = handle_type();
    return type != nullptr && Py_TYPE(object) == type;
}

std::shared_ptr<LoopQueue> queue_to_drain(PyObject* handle) noexcept {
    QueueHandle* self = as_handle(handle);
    if (self->reader) return self->queue;
    return std::move(self->queue);
}

void complete_on_loop(const std::shared_ptr<LoopQueue>& queue, py::Ref future, RequestResult result) {
    {
        const auto lock = queue->lock();
        queue->pending.push_back({std::move(future), std::move(result)});
        if (queue->drain_scheduled) return;
        queue->drain_scheduled = true;
    }
    if (queue->watched.load(std::memory_order_acquire)) {
        queue->wakeup.signal();
        return;
    }
    py::Attached attached;
    if (!attached.ok()) return;  // the interpreter is exiting: nobody will run the loop's callbacks any more
    schedule_drain(queue);
}

}  // namespace kelvane
