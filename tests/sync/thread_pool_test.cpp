/*
 * Exercises ThreadPool through its constructor, enqueue and destructor. Each test fills a pool
 * inside a block and relies on the destructor to run every queued job and join the workers before
 * results are checked. The cases cover queue order with one worker, draining on destruction,
 * prompt shutdown when idle, real parallelism, work queued while all workers are busy, exceptions
 * thrown by jobs, and visibility of job writes after the join.
 */
#include "sync_core/thread_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace {

using sync_common::ThreadPool;
using namespace std::chrono_literals;

TEST(ThreadPool, SingleWorkerRunsJobsInQueueOrder) {
    // Both counts must give exactly one worker, which is what makes the strict order check valid.
    for (unsigned long long count : {0ull, 1ull}) {  // a count of 0 still gives one worker
        std::vector<int> order;                      // written by the one worker only; read after the join
        {
            ThreadPool pool(count);
            for (int i = 0; i < 100; ++i) pool.enqueue([&order, i] { order.push_back(i); });
        }
        ASSERT_EQ(order.size(), 100u) << count;
        for (int i = 0; i < 100; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    }
}

TEST(ThreadPool, DestructionDrainsTheQueue) {
    std::atomic<int> ran{0};
    {
        ThreadPool pool(3);
        // Five hundred briefly sleeping jobs on three workers keep the queue non-empty when the
        // destructor starts. A count of 500 shows queued jobs are run, not discarded.
        for (int i = 0; i < 500; ++i)
            pool.enqueue([&ran] {
                std::this_thread::sleep_for(10us);
                ran.fetch_add(1, std::memory_order_relaxed);
            });
    }
    EXPECT_EQ(ran.load(), 500);
}

TEST(ThreadPool, IdlePoolEndsAtOnce) {
    const auto start = std::chrono::steady_clock::now();
    { ThreadPool pool(8); }
    // The 5-second bound shows idle workers are woken by destruction rather than left waiting.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(ThreadPool, JobsRunInParallelUpToTheWorkerCount) {
    // Every job waits until all four are running at once; with fewer than four workers this would stall
    // until the bounded wait ran out.
    constexpr int kWorkers = 4;
    std::mutex m;
    std::condition_variable cv;
    int running = 0;
    std::atomic<int> met{0};
    {
        ThreadPool pool(kWorkers);
        for (int i = 0; i < kWorkers; ++i)
            pool.enqueue([&] {
                std::unique_lock lock(m);
                ++running;
                cv.notify_all();
                // wait_for returns false after 10 seconds if fewer than four jobs are running. So
                // met reaches four only if all jobs overlapped.
                if (cv.wait_for(lock, 10s, [&] { return running == kWorkers; })) met.fetch_add(1);
            });
    }
    EXPECT_EQ(met.load(), kWorkers);
}

TEST(ThreadPool, JobsQueuedWhileBusyAreTakenWithoutAnotherSignal) {
    std::atomic<int> ran{0};
    std::atomic<bool> release{false};
    {
        ThreadPool pool(2);
        // Two spinning jobs occupy both workers, so the ten jobs below are queued while no worker
        // waits. The total of 12 shows the workers pick them up once released.
        for (int i = 0; i < 2; ++i)
            pool.enqueue([&] {
                while (!release.load()) std::this_thread::yield();
                ran.fetch_add(1);
            });
        for (int i = 0; i < 10; ++i) pool.enqueue([&] { ran.fetch_add(1); });
        release.store(true);
    }
    EXPECT_EQ(ran.load(), 12);
}

TEST(ThreadPool, ThrowingJobDoesNotStopTheWorker) {
    std::vector<int> after;
    {
        ThreadPool pool(1);
        pool.enqueue([] { throw std::runtime_error("job failed"); });
        // A thrown value that is not a std::exception must be survived as well.
        pool.enqueue([] { throw 42; });
        pool.enqueue([&after] { after.push_back(1); });
    }
    EXPECT_EQ(after, std::vector<int>{1});
}

TEST(ThreadPool, WorkersSeeEachJobsWritesAfterTheJoin) {
    std::vector<int> slots(64, 0);
    {
        ThreadPool pool(8);
        for (std::size_t i = 0; i < slots.size(); ++i)
            pool.enqueue([&slots, i] { slots[i] = static_cast<int>(i) + 1; });
    }
    // These plain ints are written without atomics, so the join must make each job's writes
    // visible here.
    for (std::size_t i = 0; i < slots.size(); ++i) EXPECT_EQ(slots[i], static_cast<int>(i) + 1);
}

}  // namespace
