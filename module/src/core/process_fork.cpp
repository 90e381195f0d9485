#include "core/process_fork.hpp"

#include <array>

#if !defined(_WIN32)
#include <pthread.h>
#endif

namespace kelvane {
namespace {

constexpr unsigned kHeldCount = static_cast<unsigned>(HeldOverFork::Renewal) + 1;

std::atomic<unsigned> epoch{0};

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
    epoch.fetch_add(1, std::memory_order_release);
    after_fork();
}

// Registered when the module is loaded, before any of its objects exists.
[[maybe_unused]] const int registered = pthread_atfork(before_fork, after_fork, in_child);
#endif

}  // namespace

unsigned fork_epoch() noexcept { return epoch.load(std::memory_order_acquire); }

std::mutex& held_over_fork(HeldOverFork which) noexcept { return held()[static_cast<unsigned>(which)]; }

}  // namespace kelvane
