#pragma once
// The pool's mutex: one permit, taken either by a coroutine (which suspends while it waits) or by a blocking
// caller (which parks its thread). The permit passes straight to the oldest waiter on release, so neither
// kind can starve the other.

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "engine/wait_interrupt.hpp"

#include <deque>
#include <memory>
#include <mutex>

namespace kelvane {

class PoolLock {
public:
    PoolLock() = default;
    ~PoolLock();
    PoolLock(const PoolLock&) = delete;
    PoolLock& operator=(const PoolLock&) = delete;

    bool try_lock();
    // Parks the thread until the permit is its own; false (without the permit) when `interrupt` says to give up first.
    bool lock_blocking(WaitInterrupt* interrupt = nullptr);
    asio::awaitable<void> lock_async();
    void unlock();

private:
    // A queued waiter. grant() hands it the permit; after that call the releasing thread never touches it.
    struct Waiter {
        virtual void grant() = 0;
        virtual void abandon() noexcept = 0;  // the lock dies with the waiter still queued

    protected:
        ~Waiter() = default;
    };
    struct BlockingWaiter;
    template <class Handler>
    struct AsyncWaiter;

    // Takes the permit at once if free; otherwise queues the waiter. Returns true when taken at once.
    bool acquire_or_enqueue(Waiter* waiter);
    // Takes a queued waiter off the queue; false when it is no longer there (the permit is on its way to it).
    bool withdraw(Waiter* waiter);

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
    void abandon() noexcept override { delete this; }
    Handler handler;
};

inline asio::awaitable<void> PoolLock::lock_async() {
    if (try_lock()) co_return;
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
        [this](auto handler) {
            auto* waiter = new AsyncWaiter<decltype(handler)>(std::move(handler));
            if (acquire_or_enqueue(waiter)) waiter->grant();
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
