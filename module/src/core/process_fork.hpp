#pragma once
// The module across forks of the process.
//
// A forked child has one thread, the one that forked, and copies of everything else: runtimes whose worker threads
// it does not have and whose I/O contexts (their epoll sets among them) it shares with the parent, pools whose
// sockets the parent goes on using, and every mutex in whatever state a thread of the parent left it. What the module
// does about it, all of it kept here (there are no forks on Windows, where none of this has anything to do):
//
// 1. The epoch. fork_epoch() is 0 in the process that loaded the module and one more in each child forked since.
//    The one fork handler of the module counts it, so a fork by any code counts (os.fork, multiprocessing, a C
//    library).
// 2. Mutexes held over a fork. A mutex that threads without the interpreter take at any moment (runtime workers)
//    could be inherited held by a thread the child does not have. The forking thread takes each of them before the
//    fork and lets go of it after, in the parent and in the child, in the order of HeldOverFork below. No thread
//    waits for anything else, the interpreter included, while it holds one of them, so the forking thread (which
//    holds the interpreter during os.fork) always gets them all.
//    The module's other mutexes are not held: they are either taken only by threads attached to the interpreter,
//    which os.fork holds still over the fork (the asyncio bridge's loop registry), or they belong to an object that
//    the child renews before it first uses it (3).
// 3. What a child renews. An object that threads of the parent may be using at the fork remembers the epoch it was
//    made (or renewed) in, and renews itself, under the renewal lock, before its first use in a later one
//    (renew_if_forked): a runtime forgets its workers, their I/O contexts and its mutexes, and starts new workers
//    unless it was stopped (engine/runtime.hpp); a pool closes its copies of the parent's idle sockets, never shutting
//    them down, and starts a fresh lock (engine/pool_state.hpp). What it forgets is left to the process's end
//    untouched: a destructor could join threads that do not exist, run the parent's queued work, or deregister the
//    parent's sockets from the epoll sets the child shares with it. Values kept per epoch are asked again in a child
//    as well: there the thread that forked is the interpreter's main thread.

#include <atomic>
#include <mutex>

namespace kelvane {

// 0 in the process that loaded the module; one more in each child forked since.
unsigned fork_epoch() noexcept;

// The mutexes held over every fork, in the order the forking thread takes them.
enum class HeldOverFork : unsigned {
    InterpreterExit,   // the exit's gate and its waits (python/binding/interpreter_exit.cpp): workers pass the gate
    DeferredReleases,  // the queue of Python references dropped off the interpreter (python/binding/attach.cpp)
    Renewal,           // renew_if_forked below: renewals run on any thread
};

// The process-wide mutex at `which`; it lives as long as the process.
std::mutex& held_over_fork(HeldOverFork which) noexcept;

// Runs `renew` once for the object that remembers `epoch`, when the process is a fork made since: before any other
// thread of this process can use the object, since they all come here first.
template <class Renew>
void renew_if_forked(std::atomic<unsigned>& epoch, Renew&& renew) {
    if (epoch.load(std::memory_order_acquire) == fork_epoch()) return;
    std::lock_guard lock(held_over_fork(HeldOverFork::Renewal));
    const unsigned now = fork_epoch();
    if (epoch.load(std::memory_order_relaxed) == now) return;
    renew();
    epoch.store(now, std::memory_order_release);
}

}  // namespace kelvane
