#include "binding/attach.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "binding/fault.hpp"

namespace kelvane::py {
namespace {

thread_local int attach_depth = 0;
// Threads that may still attach once the interpreter has begun to exit: the one that runs the exit, and workers
// that the gate let in before it closed (they may call back into Python code that waits here).
thread_local int exit_exempt = 0;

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
    std::atomic<bool> closed{false};  // changed under the mutex; read without it on the way back from a wait
    int attaching = 0;
};

WorkerGate& gate() noexcept {
    static WorkerGate* instance = new WorkerGate;  // workers may outlive static destruction, as above
    return *instance;
}

// Whether the interpreter has begun to exit and this thread is not one that may still use it: a daemon thread, say.
// The interpreter may end such a thread by unwinding its stack through the module's frames; what those frames release
// on the way must not touch the interpreter, so it is queued like a release by a thread that was never attached.
bool shut_out() noexcept { return exit_exempt == 0 && gate().closed.load(std::memory_order_acquire); }

// Once the interpreter exits, a thread that let go of it (a daemon thread whose blocking request ends late) cannot come
// back: re-attaching while the interpreter finalizes ends the thread from inside the module's frames and aborts the
// process. Such a thread waits here for the process's end instead, as later interpreters park such threads themselves.
void stay_away_if_exiting() noexcept {
    if (shut_out()) wait_for_process_end();
}

}  // namespace

bool is_attached() noexcept { return attach_depth > 0; }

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
        if (g.closed.load(std::memory_order_relaxed)) return;
        ++g.attaching;
    }
    attached_ = true;
    ++exit_exempt;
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
    --exit_exempt;
    auto& g = gate();
    std::lock_guard lock(g.mutex);
    if (--g.attaching == 0) g.idle.notify_all();
}

void wait_for_process_end() noexcept {
    auto& g = gate();
    std::unique_lock lock(g.mutex);
    for (;;) g.idle.wait(lock);
}

void close_to_workers() noexcept {
    ++exit_exempt;  // for good: this thread finalizes the interpreter
    Detached detached;  // the workers under way need the interpreter to finish
    auto& g = gate();
    std::unique_lock lock(g.mutex);
    g.closed.store(true, std::memory_order_release);
    g.idle.wait(lock, [&] { return g.attaching == 0; });
}

Detached::Detached() noexcept {
    if (attach_depth == 0) return;
    depth_ = std::exchange(attach_depth, 0);
    saved_ = PyEval_SaveThread();
}

Detached::~Detached() {
    if (saved_ == nullptr) return;
    stay_away_if_exiting();
    PyEval_RestoreThread(saved_);
    attach_depth = depth_;
}

}  // namespace kelvane::py
