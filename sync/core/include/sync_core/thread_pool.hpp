#pragma once
// A fixed set of workers taking jobs first in, first out. Destroying the pool runs every queued job
// and joins the workers.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace sync_common {

class ThreadPool {
public:
    using Job = std::function<void()>;

    // Starts max(count, 1) workers. If a worker cannot be started, the ones already running are
    // stopped and joined and the std::system_error is passed on.
    explicit ThreadPool(unsigned long long count);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Queues a job at the back and wakes one idle worker.
    void enqueue(Job job);

private:
    void worker_loop();
    void stop_and_join() noexcept;

    std::vector<std::thread> workers;
    std::deque<Job> tasks;
    std::mutex mutex;
    std::condition_variable cv;
    bool stop = false;
};

}  // namespace sync_common
