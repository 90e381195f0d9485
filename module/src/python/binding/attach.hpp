#pragma once
// Which threads are attached to the interpreter, and what happens to Python references dropped by the others.
//
// Every entry from Python marks its thread as attached for its duration. A Python reference dropped on a thread that
// is not attached (a runtime worker, say) may not touch the interpreter: it is queued and released by the next entry
// on an attached thread. What the interpreter's exit changes here is in interpreter_exit.hpp.

#include "binding/compat.hpp"

#include <mutex>

namespace kelvane::py {

// Releases `object` now when this thread is attached, or queues it for the next attached entry.
void release(PyObject* object) noexcept;

// Applies the queued releases; the thread must be attached. Their finalizers may run any Python code, so this is
// called in an entry's body (entry.hpp), never from a destructor.
void apply_deferred_releases();

// Marks an entry from Python: the interpreter already holds this thread.
class Entered {
public:
    Entered() noexcept;
    ~Entered();
    Entered(const Entered&) = delete;
    Entered& operator=(const Entered&) = delete;
};

// Attaches a thread that the interpreter does not know (a runtime worker) for the scope's duration, through the exit's
// gate: once the interpreter exits, ok() is false, and the thread must leave Python objects alone (whatever it still
// holds is left to the process's end). In a child forked by the Python code that the worker ran meanwhile, the
// destructor does not return: it ends the child (core/process_fork.hpp, 5).
class Attached {
public:
    Attached() noexcept;
    ~Attached();
    Attached(const Attached&) = delete;
    Attached& operator=(const Attached&) = delete;
    bool ok() const noexcept { return attached_; }

private:
    PyGILState_STATE state_{};
    bool attached_ = false;
};

// Lets go of the interpreter while the thread waits (no-op when the thread is not attached), so that a thread which
// waits here never holds up the threads that need the interpreter to make progress. Coming back is an explicit call,
// reattach(), never the destructor: the exiting interpreter may end the thread right there, by an unwind that must
// reach the entry function (interpreter_exit.hpp). A thread that comes back after the interpreter has begun to exit
// (a daemon thread) is parked until the process ends instead, unless it runs the exit.
class Detached {
public:
    Detached() noexcept;
    ~Detached() = default;  // without reattach(): an internal fault is under way, and the thread stays away
    Detached(const Detached&) = delete;
    Detached& operator=(const Detached&) = delete;

    // `held`: a lock the thread holds that others may wait for; when the thread is parked rather than coming back,
    // it lets go of that lock first, so a parked thread never holds up the ones that wait for it.
    void reattach(std::unique_lock<std::mutex>* held = nullptr);
    // For a wait on the interpreter's main thread: comes back for as long as the interpreter's signal handlers take
    // to run, then lets go again; true when one raised (its exception stays set for when the thread comes back).
    bool run_signal_handlers();

private:
    PyThreadState* saved_ = nullptr;
    int depth_ = 0;
};

}  // namespace kelvane::py
