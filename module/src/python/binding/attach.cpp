#include "binding/attach.hpp"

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
    if constexpr (free_threaded) {
        // Attaching during finalization would hang or crash the thread; there is nothing sane left to do.
        if (interpreter_finalizing()) internal_fault("a runtime thread tried to attach during interpreter finalization");
    }
    state_ = PyGILState_Ensure();
    ++attach_depth;
    apply_deferred_releases();
}

Attached::~Attached() {
    --attach_depth;
    PyGILState_Release(state_);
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
