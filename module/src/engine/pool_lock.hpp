#pragma once
// The pool's mutex: one permit, taken either by a coroutine (which suspends while it waits) or by a blocking
// caller.
//
// It is held for a pop or a push (nanoseconds) and, rarely, for the opening of a connection. A blocking caller that
// finds it held spins for a few microseconds, taking it the moment it is free, and parks its thread only after
// that: parking and waking a thread costs tens of microseconds, and handing the permit to a parked thread would keep
// the lock held, idle, for that long while every other caller queues behind it.
//
// Fairness: waiters queue first in, first out. A release takes the oldest waiter off the queue. A coroutine gets
// the permit handed to it. A parked thread gets it handed over too once it has waited kHandOffAfter; before that it
// is only woken to try again, and goes back to the front of the queue when a spinning caller was quicker. No
// caller takes the permit past a waiter that has waited kHandOffAfter, so nobody waits long for a lock that is
// held for nanoseconds.

#include "engine/wait_interrupt.hpp"

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>

namespace kelvane {

class PoolLock {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kHandOffAfter = std::chrono::milliseconds(1);

    PoolLock() = default;
    ~PoolLock();
    PoolLock(const PoolLock&) = delete;
    PoolLock& operator=(const PoolLock&) = delete;

    bool try_lock();
    // Waits until the permit is the thread's own; false (without the permit) when `interrupt` says to give up first.
    bool lock_blocking(WaitInterrupt* interrupt = nullptr);
    asio::awaitable<void> lock_async();
    void unlock();

    // How many callers wait in the queue (spinning ones not counted).
    std::size_t queued();

private:
    // A queued waiter. grant() hands it the permit, retry() tells it that the permit is free to take; after either
    // call the releasing thread never touches it.
    struct Waiter {
        virtual void grant() = 0;
        virtual void retry() = 0;
        virtual bool takes_hand_off(Clock::time_point now) const = 0;
        virtual void abandon() noexcept = 0;  // the lock dies with the waiter still queued

    protected:
        ~Waiter() = default;
    };
    struct BlockingWaiter;
    template <class Handler>
    struct AsyncWaiter;

    // Takes the permit if it is free and no waiter is owed it; otherwise queues the waiter, at the front when it
    // was queued before. Returns true when taken.
    bool acquire_or_enqueue(Waiter* waiter, bool again);
    // Takes a queued waiter off the queue; false when it is no longer there (it has been granted or woken).
    bool withdraw(Waiter* waiter);
    // Takes the permit if nobody holds it, whoever is queued.
    bool take_if_free();
    // Under mutex_: whether the permit, free, may be taken by a caller that is not the oldest waiter.
    bool free_for_anyone_locked() const;

    std::mutex mutex_;
    bool held_ = false;
    std::deque<Waiter*> waiters_;
};

template <class Handler>
struct PoolLock::AsyncWaiter final : Waiter {
    explicit AsyncWaiter(Handler h) : handler(std::move(h)) {}
    // Resumes the coroutine on its own executor, never on the releasing thread.
    void grant() override {
        std::unique_ptr<AsyncWaiter> self(this);
        auto executor = asio::get_associated_executor(handler);
        asio::post(executor, std::move(handler));
    }
    void retry() override { grant(); }  // never called: a coroutine always has the permit handed to it
    bool takes_hand_off(Clock::time_point) const override { return true; }
    void abandon() noexcept override { delete this; }
    Handler handler;
};

inline asio::awaitable<void> PoolLock::lock_async() {
    if (try_lock()) co_return;
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
        [this](auto handler) {
            auto* waiter = new AsyncWaiter<decltype(handler)>(std::move(handler));
            if (acquire_or_enqueue(waiter, false)) waiter->grant();
        },
        asio::use_awaitable);
}

// Holds the permit for a scope; releases it on every path, including a coroutine destroyed while suspended.
class PoolLockGuard {
public:
    PoolLockGuard() = default;
    explicit PoolLockGuard(PoolLock& lock) noexcept : lock_(&lock) {}
    PoolLockGuard(PoolLockGuard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    PoolLockGuard& operator=(PoolLockGuard&&) = delete;
    ~PoolLockGuard() { release(); }
    // Takes over a permit that was just acquired.
    void adopt(PoolLock& lock) noexcept {
        release();
        lock_ = &lock;
    }
    void release() noexcept {
        if (lock_) std::exchange(lock_, nullptr)->unlock();
    }

private:
    PoolLock* lock_ = nullptr;
};

}  // namespace kelvane
