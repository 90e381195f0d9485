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

// Attaches a thread that the interpreter does not know (a runtime worker) for the scope's duration.
class Attached {
public:
    Attached() noexcept;
    ~Attached();
    Attached(const Attached&) = delete;
    Attached& operator=(const Attached&) = delete;

private:
    PyGILState_STATE state_;
};

// Lets go of the interpreter for the scope's duration (no-op when the thread is not attached), so that a thread which
// waits here never holds up the threads that need the interpreter to make progress.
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
