#include "bridge/loop_registry.hpp"

#include "bridge/completion_drain.hpp"

#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kelvane {
namespace {

struct Entry {
    py::Ref loop;  // a weak reference to the loop
    std::weak_ptr<LoopQueue> queue;
};

// Looked up and filled on loops' own threads, with the interpreter held; the lock is never held across a call into
// Python or a release of a Python object.
std::mutex registry_mutex;
std::unordered_map<PyObject*, Entry> registry;

// The queue registered for this very loop, while it can still serve it.
std::shared_ptr<LoopQueue> registered_queue(PyObject* loop) {
    py::Ref weak_loop;
    std::shared_ptr<LoopQueue> queue;
    {
        std::lock_guard lock(registry_mutex);
        auto found = registry.find(loop);
        if (found == registry.end()) return {};
        queue = found->second.queue.lock();
        if (queue) weak_loop = found->second.loop;
    }
    if (!queue) return {};
    py::Ref registered = py::Ref::steal(PyObject_CallNoArgs(weak_loop.get()));
    if (registered.get() != loop) {
        PyErr_Clear();
        return {};  // the registered loop died, and this one took its address
    }
    // A watched queue whose watch has gone (the loop let go of its reader) serves no request any more.
    if (queue->watched.load(std::memory_order_acquire)) return queue;
    const auto lock = queue->lock();
    return queue->loop ? queue : nullptr;
}

// Asks the loop to watch the queue's wake-up descriptor: 1 when it does, 0 when it cannot, -1 with the error set when
// asking raised anything else.
int watch(const std::shared_ptr<LoopQueue>& queue, PyObject* loop) {
    if (!queue->wakeup.valid()) return 0;
    py::Ref add_reader = py::Ref::steal(PyObject_GetAttrString(loop, "add_reader"));
    if (!add_reader) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
        PyErr_Clear();
        return 0;
    }
    py::Ref fd = py::Ref::steal(PyLong_FromLong(queue->wakeup.fd()));
    py::Ref handle = fd ? new_reader_handle() : py::Ref();
    PyObject* drain = handle ? drain_completions_function() : nullptr;
    if (drain == nullptr) return -1;
    py::Ref added = py::Ref::steal(
        PyObject_CallFunctionObjArgs(add_reader.get(), fd.get(), drain, handle.get(), nullptr));
    if (!added) {
        // A loop that watches no descriptors (NotImplementedError), or not this kind (OSError).
        if (!PyErr_ExceptionMatches(PyExc_NotImplementedError) && !PyErr_ExceptionMatches(PyExc_OSError)) return -1;
        PyErr_Clear();
        return 0;
    }
    start_watch(handle.get(), queue);
    return 1;
}

void register_queue(PyObject* loop, py::Ref weak_loop, const std::shared_ptr<LoopQueue>& queue) {
    std::vector<Entry> dead;
    std::lock_guard lock(registry_mutex);
    for (auto it = registry.begin(); it != registry.end();) {
        if (it->second.queue.expired()) {
            dead.push_back(std::move(it->second));
            it = registry.erase(it);
        } else {
            ++it;
        }
    }
    Entry& entry = registry[loop];
    std::swap(entry.loop, weak_loop);
    entry.queue = queue;
    dead.push_back({std::move(weak_loop), {}});  // an entry of a loop that died at this address
}

}  // namespace

std::shared_ptr<LoopQueue> queue_for(const py::Ref& loop) {
    if (auto queue = registered_queue(loop.get())) return queue;
    auto queue = std::make_shared<LoopQueue>();
    // A loop without weak references cannot be told apart from one made later at its address: it gets a queue per
    // request, and no watch, which would have to be undone when the request ends.
    py::Ref weak_loop = py::Ref::steal(PyWeakref_NewRef(loop.get(), nullptr));
    if (!weak_loop) PyErr_Clear();
    const int watched = weak_loop ? watch(queue, loop.get()) : 0;
    if (watched < 0) return {};
    // A loop that took the reader but did not keep it (its handle is gone already) will never call it.
    if (watched == 0 || !queue->watched.load(std::memory_order_acquire)) queue->loop = loop;
    if (weak_loop) register_queue(loop.get(), std::move(weak_loop), queue);
    return queue;
}

}  // namespace kelvane
