#include "sync_core/thread_pool.hpp"

#include <algorithm>

namespace sync_common {

ThreadPool::ThreadPool(unsigned long long count) {
    const unsigned long long n = std::max<unsigned long long>(count, 1);
    workers.reserve(static_cast<std::size_t>(std::min<unsigned long long>(n, 1024)));
    try {
        for (unsigned long long i = 0; i < n; ++i) workers.emplace_back([this] { worker_loop(); });
    } catch (...) {
        // Joinable threads must not be destroyed: end the ones that did start before giving up.
        stop_and_join();
        throw;
    }
}

ThreadPool::~ThreadPool() { stop_and_join(); }

void ThreadPool::enqueue(Job job) {
    {
        std::lock_guard lock(mutex);
        tasks.push_back(std::move(job));
    }
    cv.notify_one();
}

void ThreadPool::stop_and_join() noexcept {
    {
        std::lock_guard lock(mutex);
        stop = true;
    }
    cv.notify_all();
    for (std::thread& worker : workers)
        if (worker.joinable()) worker.join();
}

void ThreadPool::worker_loop() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex);
            cv.wait(lock, [this] { return stop || !tasks.empty(); });
            if (stop && tasks.empty()) return;
            job = std::move(tasks.front());
            tasks.pop_front();
        }
        try {
            job();
        } catch (...) {
            // A job reports its own failures; one that escapes must not end the worker (and with it the
            // process) or strand the jobs still queued. The sync run's self-check finds what it left undone.
        }
    }
}

}  // namespace sync_common
