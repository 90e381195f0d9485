#include "core/process_fork.hpp"

#include <array>
#include <thread>

#if !defined(_WIN32)
#include <pthread.h>
#endif

namespace kelvane {
namespace {

constexpr unsigned kHeldCount = static_cast<unsigned>(HeldOverFork::Renewal) + 1;

std::atomic<unsigned> epoch{0};

// The thread that made this process's fork, and the epoch of the oldest ancestor from whose fork on every fork down to
// this process was made by that thread. Written by the fork handler in the child, before the child has another thread.
std::thread::id forker;
unsigned forker_since = 0;

std::array<std::mutex, kHeldCount>& held() noexcept {
    // Lives as long as the process: worker threads may outlive static destruction, and so does the fork handler.
    static auto* mutexes = new std::array<std::mutex, kHeldCount>;
    return *mutexes;
}

#if !defined(_WIN32)
void before_fork() noexcept {
    for (std::mutex& mutex : held()) mutex.lock();
}

void after_fork() noexcept {
    for (auto mutex = held().rbegin(); mutex != held().rend(); ++mutex) mutex->unlock();
}

void in_child() noexcept {
    if (forker != std::this_thread::get_id()) {
        forker = std::this_thread::get_id();
        forker_since = epoch.load(std::memory_order_relaxed);  // the parent's
    }
    epoch.fetch_add(1, std::memory_order_release);
    after_fork();
}

// Registered when the module is loaded, before any of its objects exists.
[[maybe_unused]] const int registered = pthread_atfork(before_fork, after_fork, in_child);
#endif

}  // namespace

unsigned fork_epoch() noexcept { return epoch.load(std::memory_order_acquire); }

bool forked_by(std::thread::id thread, unsigned ancestor) noexcept {
    const unsigned now = fork_epoch();
    return now == ancestor || (ancestor < now && forker == thread && forker_since <= ancestor);
}

std::mutex& held_over_fork(HeldOverFork which) noexcept { return held()[static_cast<unsigned>(which)]; }

}  // namespace kelvane
