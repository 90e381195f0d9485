#include "engine/pool_lock.hpp"

#include <condition_variable>

namespace kelvane {

// Lives on the waiting thread's stack. grant() notifies while holding the waiter's mutex, so the waiting
// thread cannot return (and destroy it) before grant() has let go of it.
struct PoolLock::BlockingWaiter final : Waiter {
    void grant() override {
        std::lock_guard lock(mutex);
        granted = true;
        ready.notify_one();
    }
    void abandon() noexcept override {}
    std::mutex mutex;
    std::condition_variable ready;
    bool granted = false;
};

PoolLock::~PoolLock() {
    for (Waiter* waiter : waiters_) waiter->abandon();
}

bool PoolLock::try_lock() {
    std::lock_guard lock(mutex_);
    if (held_) return false;
    held_ = true;
    return true;
}

bool PoolLock::acquire_or_enqueue(Waiter* waiter) {
    std::lock_guard lock(mutex_);
    if (!held_) {
        held_ = true;
        return true;
    }
    waiters_.push_back(waiter);
    return false;
}

void PoolLock::lock_blocking() {
    if (try_lock()) return;
    BlockingWaiter waiter;
    if (acquire_or_enqueue(&waiter)) return;
    std::unique_lock lock(waiter.mutex);
    waiter.ready.wait(lock, [&] { return waiter.granted; });
}

void PoolLock::unlock() {
    Waiter* next = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (waiters_.empty()) {
            held_ = false;
            return;
        }
        next = waiters_.front();
        waiters_.pop_front();
    }
    next->grant();
}

}  // namespace kelvane
