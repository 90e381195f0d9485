#include "binding/interpreter_exit.hpp"

#include "binding/attach.hpp"
#include "binding/entry.hpp"
#include "binding/fault.hpp"
#include "binding/once.hpp"
#include "core/process_fork.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace kelvane::py {
namespace {

// Threads that may still use the interpreter once its exit has begun: the one that runs the exit, and workers that
// the gate let through (they may call back into Python code that lets go of the interpreter and comes back).
thread_local int exit_exempt = 0;

// This thread's ways through the gate that ExitState::attaching counts: those of the current fork epoch. A thread
// that forked while through the gate leaves it in the child without a count there.
thread_local unsigned entries_epoch = 0;
thread_local int entries = 0;

struct Stoppable {
    std::weak_ptr<void> owner;
    void (*stop)(void*) noexcept;
};

struct ExitState {
    std::mutex& mutex = held_over_fork(HeldOverFork::InterpreterExit);  // workers go through the gate at any time
    std::condition_variable changed;
    std::atomic<bool> closed{false};  // changed under the mutex; read without it while it is false
    std::thread::id exiting_thread;   // the thread that closed the gate, which runs the exit
    int attaching = 0;                // workers through the gate
    int departures = 0;               // threads of run_before_process_end still running
    unsigned counted_in_epoch = 0;    // the fork epoch that the gate and the two counts describe
    std::vector<Stoppable> stoppables;
};

ExitState& state() noexcept {
    // Lives as long as the process: workers and parked threads may outlive static destruction.
    static auto* instance = new ExitState;
    return *instance;
}

// Under the state's mutex, before the gate or the counts are used. A forked child has none of the threads counted
// before its fork (core/process_fork.hpp): its exit must not wait for them, so it counts anew. A gate closed there
// stays closed only where the thread that runs the exit made the fork, and goes on with that exit in the child; a
// child forked by another thread meanwhile is a process whose interpreter is not exiting, and opens it again.
void renew_after_fork(ExitState& s) noexcept {
    const unsigned now = fork_epoch();
    if (s.counted_in_epoch == now) return;
    if (s.closed.load(std::memory_order_relaxed) && !forked_by(s.exiting_thread, s.counted_in_epoch)) {
        s.closed.store(false, std::memory_order_release);
    }
    s.counted_in_epoch = now;
    s.attaching = 0;
    s.departures = 0;
}

bool gate_closed() noexcept {
    auto& s = state();
    if (!s.closed.load(std::memory_order_acquire)) return false;
    // Closed in this process, or inherited so from the parent of a forked child that has not renewed it yet.
    std::lock_guard lock(s.mutex);
    renew_after_fork(s);
    return s.closed.load(std::memory_order_relaxed);
}

// The exit function: runs on the exiting thread after the non-daemon threads are joined, before finalization.
void close_gate() {
    ++exit_exempt;  // for good: this thread finalizes the interpreter
    auto& s = state();
    Detached detached;  // the workers through the gate need the interpreter to finish
    {
        std::unique_lock lock(s.mutex);
        renew_after_fork(s);
        s.exiting_thread = std::this_thread::get_id();
        s.closed.store(true, std::memory_order_release);
        s.changed.wait(lock, [&] { return s.attaching == 0; });
    }
    detached.reattach();
}

PyObject* on_exit(PyObject*, PyObject*) noexcept {
    return object_entry([] {
        close_gate();
        return Ref::borrow(Py_None);
    });
}

PyMethodDef on_exit_def = {"kelvane_on_exit", as_method(on_exit), METH_NOARGS, nullptr};

// Holds the registered exit function, so that importing the module again does not register a second one.
OnceCell registered_hook;

// Set for good once an interpreter that loaded the module has been finalized.
std::atomic<bool> finalized{false};

// Stops the workers of every runtime still alive.
void stop_runtimes() noexcept {
    auto& s = state();
    std::vector<Stoppable> stoppables;
    {
        std::lock_guard lock(s.mutex);
        stoppables = s.stoppables;
    }
    for (const auto& entry : stoppables) {
        if (auto owner = entry.owner.lock()) entry.stop(owner.get());  // and destroyed here when it was the last holder
    }
}

// Once the interpreter is gone: nothing attaches any more, so joining workers cannot wait for the interpreter.
void after_finalization() noexcept {
    finalized.store(true, std::memory_order_release);
    stop_runtimes();
    auto& s = state();
    std::unique_lock lock(s.mutex);
    renew_after_fork(s);
    s.changed.wait(lock, [&] { return s.departures == 0; });
}

int watch_first_thread_pending(void*) noexcept {
    watch_first_thread();
    return 0;
}

}  // namespace

bool install_exit_protocol() {
    return registered_hook.get([&]() -> PyObject* {
        Ref hook = Ref::steal(PyCFunction_New(&on_exit_def, nullptr));
        Ref atexit = hook ? Ref::steal(PyImport_ImportModule("atexit")) : Ref();
        Ref registered = atexit ? Ref::steal(PyObject_CallMethod(atexit.get(), "register", "O", hook.get())) : Ref();
        if (!registered) return nullptr;
        if (Py_AtExit(after_finalization) != 0) {
            PyErr_SetString(PyExc_RuntimeError, "cannot register a function to run at interpreter exit");
            return nullptr;
        }
        // A child forked by another thread than the main one never exits the interpreter: its workers are stopped
        // once its first thread has ended and no thread but the module's own is left (core/process_fork.hpp). That
        // thread is the interpreter's main one, which runs the pending calls: when another thread loads the module,
        // the first one watches itself there (unwatched when the queue is full, when it ends before it runs Python
        // code again, or on the free-threaded 3.13, which runs no pending call in a child forked by a thread).
        if (!stop_at_first_thread_end(stop_runtimes)) Py_AddPendingCall(watch_first_thread_pending, nullptr);
        return hook.release();
    }) != nullptr;
}

bool interpreter_finalized() noexcept { return finalized.load(std::memory_order_acquire); }

bool enter_gate() noexcept {
    auto& s = state();
    {
        std::lock_guard lock(s.mutex);
        renew_after_fork(s);
        if (s.closed.load(std::memory_order_relaxed)) return false;
        ++s.attaching;
        if (entries_epoch != s.counted_in_epoch) {
            entries_epoch = s.counted_in_epoch;
            entries = 0;
        }
        ++entries;
    }
    ++exit_exempt;
    return true;
}

void leave_gate() noexcept {
    --exit_exempt;
    auto& s = state();
    std::lock_guard lock(s.mutex);
    renew_after_fork(s);
    if (entries_epoch != s.counted_in_epoch || entries == 0) return;  // came through in the parent, before the fork
    --entries;
    if (--s.attaching == 0) s.changed.notify_all();
}

bool shut_out() noexcept { return exit_exempt == 0 && gate_closed(); }

bool admit_later_completion() {
    if (!gate_closed()) return true;
    if (shut_out()) {
        Detached detached;
        park_until_process_end();
    }
    return false;
}

void park_until_process_end() noexcept {
    auto& s = state();
    std::unique_lock lock(s.mutex);
    for (;;) s.changed.wait(lock);
}

void stop_after_finalization(const std::shared_ptr<void>& owner, void (*stop)(void*) noexcept) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    std::erase_if(s.stoppables, [](const Stoppable& entry) { return entry.owner.expired(); });
    s.stoppables.push_back({owner, stop});
}

void run_before_process_end(void (*work)(void*) noexcept, void* argument) noexcept {
    auto& s = state();
    {
        std::lock_guard lock(s.mutex);
        renew_after_fork(s);
        ++s.departures;
    }
    try {
        std::thread([work, argument, &s] {
            work(argument);
            std::lock_guard lock(s.mutex);
            if (--s.departures == 0) s.changed.notify_all();
        }).detach();
    } catch (const std::system_error& error) {
        internal_fault(std::string("failed to spawn thread: ") + error.what());
    }
}

}  // namespace kelvane::py
