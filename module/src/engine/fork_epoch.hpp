#pragma once
// Forks of the process. A forked child inherits copies of the engine's objects whose other side is gone or still the
// parent's: runtimes whose worker threads do not exist in the child, and whose I/O context (its epoll set among it)
// the child shares with the parent; pools whose sockets the parent goes on using; locks that threads of the parent
// held at the fork. Each such object remembers the fork epoch it was made (or renewed) in, and renews itself before
// its first use in a later one: it leaves all that to the process's end untouched (a destructor of it could reach
// into the parent's I/O context, or join threads that do not exist) and starts afresh.

#include <atomic>
#include <mutex>

namespace kelvane {

// 0 in the process that loaded the module; one more in each child forked since. Counted by a fork handler, so a
// fork by any code counts.
unsigned fork_epoch() noexcept;

// The lock under which objects renew themselves; a fork waits until it is free, so the child never inherits it held.
std::mutex& renewal_mutex() noexcept;

// Runs `renew` once for the object that remembers `epoch`, when the process is a fork made since: before any other
// thread of this process can use the object, since they all come here first.
template <class Renew>
void renew_if_forked(std::atomic<unsigned>& epoch, Renew&& renew) {
    if (epoch.load(std::memory_order_acquire) == fork_epoch()) return;
    std::lock_guard lock(renewal_mutex());
    const unsigned now = fork_epoch();
    if (epoch.load(std::memory_order_relaxed) == now) return;
    renew();
    epoch.store(now, std::memory_order_release);
}

}  // namespace kelvane
