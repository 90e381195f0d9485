#pragma once
// The module across the interpreter's exit.
//
// CPython exits in this order: it joins the non-daemon threads, runs the exit functions (atexit), finalizes the
// interpreter, runs the functions registered with Py_AtExit, and then the process destroys its static objects and
// ends. Daemon threads and the runtimes' worker threads go on meanwhile. From finalization on, CPython 3.11 to 3.13 end
// every other thread that asks for the interpreter lock, by pthread_exit: a forced unwind of the thread's stack, which
// ends the process (std::terminate) if it meets a destructor or a noexcept frame on its way (3.14 parks such threads
// instead). The protocol, all of it kept here:
//
// 1. The gate. Runtime workers attach only through it (Attached), and the module's exit function, registered at
//    import and so run before finalization begins, closes it and waits, with the interpreter let go, for the workers
//    already through. So no worker ever asks for the lock during finalization; one that finds the gate closed leaves
//    Python objects alone, and what it still holds stays with the process.
// 2. Parking. A Python thread (a daemon thread) that returns to the interpreter from a blocking wait after the gate
//    closed, or starts an asyncio request then (admit_later_completion), is parked until the process ends instead of
//    asking for the lock. One that asked just before the gate closed is ended by the interpreter; so every place where
//    the module asks for the lock on a Python thread (Detached::reattach, the signal check of a blocking wait, and the
//    deferred releases, whose finalizers may let go of the interpreter and ask again) is an ordinary call in an
//    entry's body, never a destructor or a noexcept frame, and the unwind travels up to the entry function, which
//    catches it and parks the thread for good (entry.hpp). Destroying a runtime never lets go of the interpreter
//    (client.cpp). The thread that runs the exit is never parked: an asyncio request it starts from a later exit
//    function fails instead.
// 3. Releases at exit. References let go of by a thread that may no longer touch the interpreter (a parked thread, or
//    one being unwound) are queued instead of released (py::release), and stay with the process.
// 4. After finalization (Py_AtExit), the workers of every runtime still alive (held by a parked thread, or by a client
//    never released) are stopped and joined, and the process waits for the runtimes being destroyed on threads of
//    their own, so that no worker runs while the static objects it uses are destroyed.
// 5. Forks. A forked child has none of the threads that the gate (1) and the wait for runtimes being destroyed (4)
//    count in the parent: it counts its own anew (core/process_fork.hpp). A child forked once the gate has closed
//    keeps it closed only when the thread that runs the exit forked it, and so goes on with that exit; a child forked
//    by another thread (a daemon thread) is not exiting, and opens the gate again. A child forked by another thread
//    than the main one never exits the interpreter at all: CPython ends it when its last thread ends. There every
//    runtime's workers are stopped as in 4 once the thread that forked it (the child's first thread) has ended and no
//    thread but the module's own is left (core/process_fork.hpp). A worker attached at that moment (no Python thread
//    is left to hold it up) finishes what it completes before it is joined.
// 6. A second life. An embedding program may finalize the interpreter and initialize a new one in the same process.
//    The module's classes, exception types and exit function belong to the interpreter that first loaded it, so once
//    that one is finalized (4) the module refuses to load again (interpreter_finalized).

#include "binding/compat.hpp"

#include <memory>

namespace kelvane::py {

// Installs the exit function and the function run after finalization, once per process; false with the Python error
// set. Called before the module makes its first runtime.
bool install_exit_protocol();

// True once an interpreter that loaded the module in this process has been finalized: a later interpreter of the
// process (Py_Initialize after Py_FinalizeEx) must not load it again.
bool interpreter_finalized() noexcept;

// The gate: true when a runtime worker may attach (then leave_gate() follows its release of the interpreter), false
// once the interpreter exits.
bool enter_gate() noexcept;
void leave_gate() noexcept;
// For work that a runtime worker completes later through the gate (an asyncio request): true while the gate is open.
// Once it has closed, no worker can complete the work any more: a thread shut out of the interpreter (a daemon
// thread) is parked here until the process ends, as one that comes back from a blocking wait is, and the thread that
// runs the exit (an exit function that runs after the module's own) gets false, to refuse the work.
bool admit_later_completion();

// Whether the interpreter has begun to exit and this thread must no longer touch it: not the thread that runs the exit,
// nor a worker that the gate let through.
bool shut_out() noexcept;

// Blocks the calling thread until the process ends: for a thread that the exiting interpreter wants gone, while the
// module's frames are on its stack.
[[noreturn]] void park_until_process_end() noexcept;

// Stops `owner` (a runtime: `stop` stops and joins its workers) once the interpreter is gone, if it still lives then.
void stop_after_finalization(const std::shared_ptr<void>& owner, void (*stop)(void* owner) noexcept);

// Runs `work` on a thread of its own, which the process's end waits for (a runtime destroyed away from its own
// workers). Ends the process when no thread can be started.
void run_before_process_end(void (*work)(void* argument) noexcept, void* argument) noexcept;

}  // namespace kelvane::py
