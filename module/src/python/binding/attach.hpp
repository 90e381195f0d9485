#pragma once
// Which threads are attached to the interpreter, and what happens to Python references dropped by the others.
//
// Every entry from Python marks its thread as attached for its duration. A Python reference dropped on a thread that
// is not attached (a runtime worker, say) may not touch the interpreter: it is queued and released by the next entry
// on an attached thread.

#include "binding/compat.hpp"

namespace kelvane::py {

bool is_attached() noexcept;

// Releases `object` now when this thread is attached, or queues it for the next attached entry.
void release(PyObject* object) noexcept;

// Applies the queued releases; the thread must be attached.
void apply_deferred_releases() noexcept;

// Marks an entry from Python: the interpreter already holds this thread.
class Entered {
public:
    Entered() noexcept;
    ~Entered();
    Entered(const Entered&) = delete;
    Entered& operator=(const Entered&) = delete;
};

// Attaches a thread that the interpreter does not know (a runtime worker) for the scope's duration, unless the
// interpreter is exiting: then ok() is false, and the thread must leave Python objects alone (whatever it still holds
// is left to the process's end).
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

// Called on an attached thread when the interpreter begins to exit, before it finalizes: from then on no worker
// attaches, and this waits, with the interpreter let go, for the attaches already under way. A worker that attached
// while the interpreter finalizes would be ended by it from inside the module's frames, aborting the process.
void close_to_workers() noexcept;

// Blocks the calling thread until the process ends: for a thread that the exiting interpreter wants gone, while the
// module's frames are on its stack.
[[noreturn]] void wait_for_process_end() noexcept;

// Lets go of the interpreter for the scope's duration (no-op when the thread is not attached), so that a thread which
// waits here never holds up the threads that need the interpreter to make progress. A thread that comes back after
// the interpreter has begun to exit (a daemon thread) is parked until the process ends, unless it runs the exit.
class Detached {
public:
    Detached() noexcept;
    ~Detached();
    Detached(const Detached&) = delete;
    Detached& operator=(const Detached&) = delete;

private:
    PyThreadState* saved_ = nullptr;
    int depth_ = 0;
};

}  // namespace kelvane::py
