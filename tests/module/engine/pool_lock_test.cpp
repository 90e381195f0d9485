// The pool's lock: one holder at a time among threads and coroutines, and no waiter overtaken for long.
#include "engine/pool_lock.hpp"

#include "workers.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace kelvane {
namespace {

using namespace std::chrono_literals;

// Polls every 100 microseconds and fails the test once 10 seconds have gone by without done()
// turning true.
void wait_until(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        ASSERT_LT(std::chrono::steady_clock::now(), until);
        std::this_thread::sleep_for(100us);
    }
}

// Eight threads and eight coroutines on two worker threads each take the lock 2000 times, mixing
// blocking and asynchronous acquisition on one lock.
TEST(PoolLock, AdmitsOneHolderAtATimeAmongThreadsAndCoroutines) {
    PoolLock lock;
    testing::Workers workers(2);
    constexpr int kThreads = 8;
    constexpr int kCoroutines = 8;
    constexpr int kEach = 2000;
    long counter = 0;  // unsynchronised but for the lock: a second holder would lose increments
    int inside = 0;
    std::atomic<bool> overlapped{false};
    auto critical = [&] {
        // inside becomes 2 only if a second holder enters while the first is still inside.
        if (++inside != 1) overlapped = true;
        ++counter;
        --inside;
    };
    std::atomic<int> coroutines_left{kCoroutines};
    std::promise<void> coroutines_done;
    for (int c = 0; c < kCoroutines; ++c) {
        asio::co_spawn(
            *workers.context,
            [&]() -> asio::awaitable<void> {
                for (int i = 0; i < kEach; ++i) {
                    co_await lock.lock_async();
                    // The guard is built only after the permit is held. The final lock_blocking
                    // below relies on every guard's scope ending its hold.
                    PoolLockGuard guard(lock);
                    critical();
                }
                if (--coroutines_left == 0) coroutines_done.set_value();
            },
            asio::detached);
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) {
                lock.lock_blocking();
                PoolLockGuard guard(lock);
                critical();
            }
        });
    }
    for (auto& t : threads) t.join();
    // The coroutines run detached, so their completion is observed through the promise set by the
    // last one to finish.
    ASSERT_EQ(coroutines_done.get_future().wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(overlapped.load());
    // Taking the lock before reading counter orders the read after every holder's increments: (8 +
    // 8) * 2000 = 32000.
    lock.lock_blocking();
    EXPECT_EQ(counter, long{kThreads + kCoroutines} * kEach);
    lock.unlock();
}

// A thread parked for longer than the hand-off delay gets the permit straight from the release: a caller that keeps
// trying cannot take it first.
TEST(PoolLock, HandsThePermitToAThreadThatWaitedLongBeforeAnyOtherCaller) {
    PoolLock lock;
    // The test thread holds the permit, so the waiter must queue.
    lock.lock_blocking();
    std::atomic<bool> waiter_had_it{false};
    std::thread waiter([&] {
        lock.lock_blocking();
        waiter_had_it = true;
        std::this_thread::sleep_for(2ms);
        lock.unlock();
    });
    // Once queued() reports 1, the waiter is parked, and its waiting time starts from here.
    wait_until([&] { return lock.queued() == 1; });
    // Sleeping twice the hand-off delay makes the waiter count as having waited long.
    std::this_thread::sleep_for(2 * PoolLock::kHandOffAfter);
    std::atomic<bool> stop{false};
    bool overtaken = false;
    std::thread barger([&] {
        while (!stop) {
            if (lock.try_lock()) {
                // A success before waiter_had_it is set means the barging thread got the permit
                // ahead of the parked waiter.
                overtaken = overtaken || !waiter_had_it;
                lock.unlock();
            }
        }
    });
    // This release should hand the permit directly to the waiter, while the barger is already
    // spinning.
    lock.unlock();
    waiter.join();
    stop = true;
    barger.join();
    EXPECT_FALSE(overtaken);
}

// Queued callers get the permit in the order they came, coroutines and threads alike.
TEST(PoolLock, QueuedCoroutinesAndThreadsGetThePermitInTheirOrder) {
    PoolLock lock;
    testing::Workers workers(1);
    std::mutex order_mutex;
    std::vector<int> order;
    auto record = [&](int who) {
        std::lock_guard guard(order_mutex);
        order.push_back(who);
    };
    // Holding the permit first makes the coroutine and then the thread queue behind it in a known
    // order.
    lock.lock_blocking();
    std::promise<void> coroutine_done;
    asio::co_spawn(
        *workers.context,
        [&]() -> asio::awaitable<void> {
            co_await lock.lock_async();
            record(1);
            lock.unlock();
            coroutine_done.set_value();
        },
        asio::detached);
    // The thread is started only after the coroutine is queued, so the queue order is coroutine
    // first.
    wait_until([&] { return lock.queued() == 1; });
    std::thread second([&] {
        lock.lock_blocking();
        record(2);
        lock.unlock();
    });
    wait_until([&] { return lock.queued() == 2; });
    // The order can only be {1, 2} if each releasing holder passes the permit to the next one
    // queued.
    lock.unlock();
    second.join();
    ASSERT_EQ(coroutine_done.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace kelvane
