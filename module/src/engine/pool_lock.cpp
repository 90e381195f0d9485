#include "engine/pool_lock.hpp"

#include <algorithm>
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

bool PoolLock::withdraw(Waiter* waiter) {
    std::lock_guard lock(mutex_);
    const auto queued = std::find(waiters_.begin(), waiters_.end(), waiter);
    if (queued == waiters_.end()) return false;
    waiters_.erase(queued);
    return true;
}

bool PoolLock::lock_blocking(WaitInterrupt* interrupt) {
    if (try_lock()) return true;
    BlockingWaiter waiter;
    if (acquire_or_enqueue(&waiter)) return true;
    const auto granted = [&] { return waiter.granted; };
    std::unique_lock lock(waiter.mutex);
    if (interrupt == nullptr) {
        waiter.ready.wait(lock, granted);
        return true;
    }
    while (!waiter.ready.wait_for(lock, WaitInterrupt::kInterval, granted)) {
        lock.unlock();  // the caller's answer may take a while; the grant must not wait for it
        const bool give_up = interrupt->check();
        if (give_up && withdraw(&waiter)) return false;
        lock.lock();
        if (give_up) {
            // Granted meanwhile: the permit arrives, and goes on to the next waiter.
            waiter.ready.wait(lock, granted);
            lock.unlock();
            unlock();
            return false;
        }
    }
    return true;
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
