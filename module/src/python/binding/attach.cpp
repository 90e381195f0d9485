#include "binding/attach.hpp"

#include "binding/fault.hpp"
#include "binding/interpreter_exit.hpp"
#include "core/process_fork.hpp"

#include <mutex>
#include <utility>
#include <vector>

namespace kelvane::py {
namespace {

thread_local int attach_depth = 0;

struct DeferredReleases {
    std::mutex& mutex = held_over_fork(HeldOverFork::DeferredReleases);  // workers queue releases at any time
    std::vector<PyObject*> objects;
};

DeferredReleases& deferred() noexcept {
    // Lives as long as the process: worker threads may outlive static destruction.
    static auto* queue = new DeferredReleases;
    return *queue;
}

// Once the interpreter exits, a thread that let go of it (a daemon thread whose blocking request ends late) does not
// ask for it again: it waits for the process's end here, as later interpreters park such threads themselves.
void stay_away_if_exiting(std::unique_lock<std::mutex>* held = nullptr) noexcept {
    if (!shut_out()) return;
    if (held != nullptr && held->owns_lock()) held->unlock();
    park_until_process_end();
}

}  // namespace

void release(PyObject* object) noexcept {
    if (object == nullptr) return;
    if (attach_depth > 0 && !shut_out()) {
        Py_DECREF(object);
        return;
    }
    auto& queue = deferred();
    std::lock_guard lock(queue.mutex);
    queue.objects.push_back(object);
}

void apply_deferred_releases() {
    if (shut_out()) return;
    auto& queue = deferred();
    std::vector<PyObject*> pending;
    {
        std::lock_guard lock(queue.mutex);
        if (queue.objects.empty()) return;
        pending.swap(queue.objects);
    }
    for (PyObject* object : pending) Py_DECREF(object);
}

Entered::Entered() noexcept { ++attach_depth; }

Entered::~Entered() { --attach_depth; }

Attached::Attached() noexcept {
    if (!enter_gate()) return;
    attached_ = true;
    if constexpr (free_threaded) {
        // The exit closes the gate before the interpreter finalizes, so this is a broken invariant.
        if (interpreter_finalizing()) internal_fault("Cannot attach to the Python interpreter while it is finalizing.");
    }
    state_ = PyGILState_Ensure();
    ++attach_depth;
    // Safe here, unlike on a Python thread: the exit waits for the workers through the gate before it finalizes.
    apply_deferred_releases();
}

Attached::~Attached() {
    if (!attached_) return;
    --attach_depth;
    PyGILState_Release(state_);
    leave_gate();
    // The Python code that this worker ran forked, and this is the child: the worker's work is the parent's
    // (core/process_fork.hpp).
    if (inherited_module_thread()) end_inherited_module_thread();
}

Detached::Detached() noexcept {
    if (attach_depth == 0) return;
    depth_ = std::exchange(attach_depth, 0);
    saved_ = PyEval_SaveThread();
}

void Detached::reattach(std::unique_lock<std::mutex>* held) {
    if (saved_ == nullptr) return;
    stay_away_if_exiting(held);
    PyEval_RestoreThread(std::exchange(saved_, nullptr));
    attach_depth = depth_;
}

bool Detached::run_signal_handlers() {
    if (saved_ == nullptr) return false;
    stay_away_if_exiting();
    PyEval_RestoreThread(saved_);
    const bool raised = PyErr_CheckSignals() != 0;
    saved_ = PyEval_SaveThread();
    return raised;
}

}  // namespace kelvane::py
