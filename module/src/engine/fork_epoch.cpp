#include "engine/fork_epoch.hpp"

#if !defined(_WIN32)
#include <pthread.h>
#endif

namespace kelvane {
namespace {

std::atomic<unsigned> epoch{0};

#if !defined(_WIN32)
void before_fork() noexcept { renewal_mutex().lock(); }
void in_parent() noexcept { renewal_mutex().unlock(); }
void in_child() noexcept {
    epoch.fetch_add(1, std::memory_order_release);
    renewal_mutex().unlock();
}

// Registered when the engine is loaded, before any of its objects exists.
[[maybe_unused]] const int registered = pthread_atfork(before_fork, in_parent, in_child);
#endif

}  // namespace

unsigned fork_epoch() noexcept { return epoch.load(std::memory_order_acquire); }

std::mutex& renewal_mutex() noexcept {
    static std::mutex* mutex = new std::mutex;  // lives as long as the process: so does the fork handler
    return *mutex;
}

}  // namespace kelvane
