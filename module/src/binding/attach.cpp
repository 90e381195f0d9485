#include "binding/attach.hpp"

#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "binding/fault.hpp"

namespace kelvane::py {
namespace {

thread_local int attach_depth = 0;

struct DeferredReleases {
    std::mutex mutex;
    std::vector<PyObject*> objects;
};

DeferredReleases& deferred() noexcept {
    static DeferredReleases* queue = new DeferredReleases;  // lives as long as the process: worker threads may outlive
    return *queue;                                           // static destruction
}

// Whether workers may still attach, and how many are attached or about to be.
struct WorkerGate {
    std::mutex mutex;
    std::condition_variable idle;
    bool closed = false;
    int attaching = 0;
};

WorkerGate& gate() noexcept {
    static WorkerGate* instance = new WorkerGate;  // workers may outlive static destruction, as above
    return *instance;
}

}  // namespace

bool is_attached() noexcept { return attach_depth > 0; }

void release(PyObject* object) noexcept {
    if (object == nullptr) return;
    if (attach_depth > 0) {
        Py_DECREF(object);
        return;
    }
    auto& queue = deferred();
    std::lock_guard lock(queue.mutex);
    queue.objects.push_back(object);
}

void apply_deferred_releases() noexcept {
    auto& queue = deferred();
    std::vector<PyObject*> pending;
    {
        std::lock_guard lock(queue.mutex);
        if (queue.objects.empty()) return;
        pending.swap(queue.objects);
    }
    for (PyObject* object : pending) Py_DECREF(object);
}

Entered::Entered() noexcept {
    ++attach_depth;
    apply_deferred_releases();
}

Entered::~Entered() { --attach_depth; }

Attached::Attached() noexcept {
    {
        auto& g = gate();
        std::lock_guard lock(g.mutex);
        if (g.closed) return;
        ++g.attaching;
    }
    attached_ = true;
    if constexpr (free_threaded) {
        // The exit closes the gate before the interpreter finalizes, so this is a broken invariant.
        if (interpreter_finalizing()) internal_fault("Cannot attach to the Python interpreter while it is finalizing.");
    }
    state_ = PyGILState_Ensure();
    ++attach_depth;
    apply_deferred_releases();
}

Attached::~Attached() {
    if (!attached_) return;
    --attach_depth;
    PyGILState_Release(state_);
    auto& g = gate();
    std::lock_guard lock(g.mutex);
    if (--g.attaching == 0) g.idle.notify_all();
}

void close_to_workers() noexcept {
    Detached detached;  // the workers under way need the interpreter to finish
    auto& g = gate();
    std::unique_lock lock(g.mutex);
    g.closed = true;
    g.idle.wait(lock, [&] { return g.attaching == 0; });
}

Detached::Detached() noexcept {
    if (attach_depth == 0) return;
    depth_ = std::exchange(attach_depth, 0);
    saved_ = PyEval_SaveThread();
}

Detached::~Detached() {
    if (saved_ == nullptr) return;
    PyEval_RestoreThread(saved_);
    attach_depth = depth_;
}

}  // namespace kelvane::py
