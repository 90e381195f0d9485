#pragma once
// The module across forks of the process.
//
// A forked child has one thread, the one that forked, and copies of everything else: runtimes whose worker threads
// it does not have and whose I/O contexts (their epoll sets among them) it shares with the parent, pools whose
// sockets the parent goes on using, and every mutex in whatever state a thread of the parent left it. What the module
// does about it, every part of it listed here (there are no forks on Windows, where none of this has anything to do):
//
// 1. The epoch. fork_epoch() is 0 in the process that loaded the module and one more in each child forked since.
//    The one fork handler of the module counts it, so a fork by any code counts (os.fork, multiprocessing, a C
//    library), and remembers in the child which thread made the fork (forked_by).
// 2. Mutexes held over a fork. A mutex that threads without the interpreter take at any moment (runtime workers)
//    could be inherited held by a thread the child does not have. The forking thread takes each of them before the
//    fork and lets go of it after, in the parent and in the child, in the order of HeldOverFork below. No thread
//    waits for anything else, the interpreter included, while it holds one of them, so the forking thread (which
//    holds the interpreter during os.fork) always gets them all.
//    The module's other mutexes are not held: they are either taken only by threads attached to the interpreter,
//    which os.fork holds still over the fork (the asyncio bridge's loop registry), or they belong to an object that
//    the child renews before it first uses it (3).
// 3. What a child renews. Each of these remembers the epoch it was made (or renewed) in, and renews itself before its
//    first use in a later one. What it forgets is left to the process's end, never destroyed: a destructor could join
//    threads that do not exist, run the parent's queued work, deregister the parent's sockets from the epoll sets the
//    child shares with it, or let go of references that a thread of the parent was halfway through changing.
//    - engine/runtime.*: before it takes work or stops, under the renewal lock (renew_if_forked below), it forgets its
//      workers (threads, I/O contexts, the jobs queued for them and their mutexes) and its join mutex, then starts as
//      many new workers, unless it was stopped.
//    - engine/pool_state.* with engine/pooled_connection.*: before every request, every emptying of the pool and its
//      destruction, under the renewal lock, the pool starts a fresh lock in place of the old one (whose waiters are
//      the parent's) and lets go of its idle connections: the child closes its copy of each socket, never shutting it
//      down (the parent's connection goes on), and leaves a connection registered with a runtime's I/O context to the
//      process's end.
//    - python/bridge/loop_queue.*: a completion queue, before its mutex is taken, under the renewal lock. Workers take
//      that mutex without the interpreter, so one of the parent may have held it at the fork, halfway through a
//      change; try_lock tells. A free mutex is kept, with the pending completions, whole. A held one is left behind
//      on purpose, together with the pending completions (their references belong to the half-made change), and the
//      queue goes on with a new mutex and none pending.
//    - python/binding/once.hpp: a once-cell's mutex, before an empty cell takes it, under the renewal lock. A thread
//      that waits for the cell holds that mutex while it asks for the interpreter again, so one of the parent may
//      have held it at the fork (try_lock tells): a held one is made anew in place, since its holder is not in the
//      child; what the cell holds is a whole object or none.
//    - python/bridge/main_thread.cpp: which thread is the interpreter's main one, cached per epoch. In a child the
//      thread that forked is the main one, so the first question in a new epoch asks the interpreter again (only
//      attached threads ask, and each reads the same answer: no lock).
//    - python/binding/interpreter_exit.cpp: the exit's counts of workers through its gate and of threads that destroy
//      runtimes count threads the child does not have; the child counts anew, under the exit's mutex (held over the
//      fork, 2), so that its exit does not wait for them. A thread that forked while through the gate leaves it in the
//      child uncounted. A gate closed by the exit stays closed only in a child forked by the thread that runs that
//      exit (forked_by below).
// 4. The first thread's end. A child forked by a thread other than the interpreter's main one never runs the
//    interpreter's exit: CPython lets it end when its last thread ends (the C library then exits with status 0). The
//    module's runtime workers would keep it alive for ever. So when the process's first thread ends (in a child the
//    one that forked it) by returning from its start routine or by pthread_exit (never when the process exits, as a
//    main thread does), a thread of the module's own starts and waits until no thread but the module's own
//    (ModuleThread) is left, and then runs the function given to stop_at_first_thread_end, which stops them: until
//    then the others keep the process alive as they would without the module, and their requests go on. The first
//    thread itself ends at once, since another thread may be joining it. On Linux only (the threads are counted in
//    /proc); elsewhere the workers keep such a child alive.
// 5. A fork made on a module thread. Python code that a runtime worker runs (an event loop's call_soon_threadsafe, a
//    finalizer) may fork. The child's one thread is then a copy of that worker, in the middle of the parent's work:
//    its I/O context is the parent's, and shares its epoll set and sockets with the parent. Once that code is done
//    and the copy leaves the interpreter, it must never go back to that work (it would take the parent's events and
//    the bytes of its replies): it ends the child instead, as the end of the first thread does (4), waiting until no
//    thread but the module's own is left, then stopping them and exiting with status 0, as the C library does when a
//    process's last thread ends (end_inherited_module_thread). Elsewhere than on Linux it waits for ever.
// 6. Asio's own fork support (io_context::notify_fork) is not used: it must not run while another thread runs the
//    context, and a runtime's workers run theirs at every moment a fork by any code may come. So the leaks above are
//    deliberate: what a child forgets must stay undestroyed.

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

namespace kelvane {

// 0 in the process that loaded the module; one more in each child forked since.
unsigned fork_epoch() noexcept;

// Whether `thread` of the process of epoch `ancestor` (this process or one it descends from) is a thread of this one
// too: every fork from that process down to this one was made by it, the one thread of its parent that a child has.
bool forked_by(std::thread::id thread, unsigned ancestor) noexcept;

// The mutexes held over every fork, in the order the forking thread takes them.
enum class HeldOverFork : unsigned {
    InterpreterExit,   // the exit's gate and its waits (python/binding/interpreter_exit.cpp): workers pass the gate
    DeferredReleases,  // the queue of Python references dropped off the interpreter (python/binding/attach.cpp)
    Renewal,           // renew_if_forked below: renewals run on any thread
};

// The process-wide mutex at `which`; it lives as long as the process.
std::mutex& held_over_fork(HeldOverFork which) noexcept;

// Counts the calling thread among the module's own (a runtime worker) for the object's life: the threads that a
// process whose first thread has ended does not wait for (4). A thread counts only in the process that it runs in.
class ModuleThread {
public:
    ModuleThread() noexcept;
    ~ModuleThread();
    ModuleThread(const ModuleThread&) = delete;
    ModuleThread& operator=(const ModuleThread&) = delete;

private:
    unsigned epoch_;
    std::optional<unsigned> outer_epoch_;  // the thread's own count, when this one is made inside it
};

// True on the copy of a module thread (ModuleThread) in a child forked by code that thread ran (5).
bool inherited_module_thread() noexcept;

// Ends the process from the copy of a module thread in a forked child (5), once no thread but the module's own is
// left; never returns to the caller, whose work is the parent's.
[[noreturn]] void end_inherited_module_thread() noexcept;

// Sets what runs once the process's first thread has ended and no thread but the module's own is left (4): `stop`
// stops and joins the module's threads, so that the process ends as it would without them. The fork handler watches
// a child's first thread, which forked it. For a child forked before the module was loaded, this call watches the
// calling thread when it is the first one, and starts the wait at once when the first thread has ended already
// (another thread loads the module once the forking one has ended). False when the first thread is another one that
// still runs: that thread must call watch_first_thread() itself.
bool stop_at_first_thread_end(void (*stop)() noexcept) noexcept;

// Makes the end of the calling thread start the wait (4), when it is the process's first thread.
void watch_first_thread() noexcept;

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

// In a renewal, where no thread of this process can hold it yet: whether a thread of the parent held `mutex` at the
// fork (a thread this process does not have, so that it is never let go of here).
inline bool held_at_the_fork(std::mutex& mutex) noexcept {
    if (!mutex.try_lock()) return true;
    mutex.unlock();
    return false;
}

}  // namespace kelvane
