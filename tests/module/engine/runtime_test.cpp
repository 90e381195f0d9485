// A client's runtime: work handed to it in bursts from any thread runs once each, on its own worker threads.
#include "engine/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace kelvane {
namespace {

// Every holder of these runtimes lets go of them off their workers.
void destroy(Runtime* runtime) { delete runtime; }

std::shared_ptr<Runtime> make_runtime() {
    auto created = Runtime::create(destroy);
    if (auto* failure = std::get_if<std::string>(&created)) ADD_FAILURE() << *failure;
    return std::move(std::get<std::shared_ptr<Runtime>>(created));
}

TEST(Runtime, SubmittedWorkRunsOnceEachOnItsWorkersFromAnyThread) {
    auto runtime = make_runtime();
    ASSERT_TRUE(runtime);
    constexpr int kThreads = 4;
    constexpr int kEach = 500;
    // Every job also submits one follow-up from the worker it runs on: work handed over by a worker counts too.
    constexpr int kTotal = kThreads * kEach * 2;
    std::atomic<int> ran{0};
    std::atomic<int> off_worker{0};
    std::promise<void> all_done;
    auto count = [&] {
        if (!runtime->is_own_worker_thread()) ++off_worker;
        if (++ran == kTotal) all_done.set_value();
    };
    std::vector<std::thread> submitters;
    for (int t = 0; t < kThreads; ++t) {
        submitters.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) {
                runtime->submit([&] {
                    count();
                    runtime->submit(count);
                });
            }
        });
    }
    for (auto& t : submitters) t.join();
    ASSERT_EQ(all_done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(ran.load(), kTotal);
    EXPECT_EQ(off_worker.load(), 0);
}

// Work handed over by one thread always runs on the same worker, and so does the work a job hands over in turn: a
// request stays on one worker, with its I/O context, from its start to its end.
TEST(Runtime, EachThreadsWorkStaysOnOneWorkerWithItsOwnContext) {
    auto runtime = make_runtime();
    ASSERT_TRUE(runtime);
    EXPECT_EQ(Runtime::worker_context(), nullptr);
    constexpr int kThreads = 4;
    constexpr int kEach = 100;
    struct Seen {
        std::mutex mutex;
        std::set<std::thread::id> threads;
        std::set<const asio::io_context*> contexts;
        bool follow_ups_stayed = true;
    };
    std::vector<Seen> seen(kThreads);
    std::atomic<int> ran{0};
    std::promise<void> all_done;
    std::vector<std::thread> submitters;
    for (int t = 0; t < kThreads; ++t) {
        submitters.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                runtime->submit([&, t] {
                    const std::thread::id here = std::this_thread::get_id();
                    {
                        std::lock_guard lock(seen[t].mutex);
                        seen[t].threads.insert(here);
                        seen[t].contexts.insert(Runtime::worker_context()->get());
                    }
                    runtime->submit([&, t, here] {
                        if (std::this_thread::get_id() != here) {
                            std::lock_guard lock(seen[t].mutex);
                            seen[t].follow_ups_stayed = false;
                        }
                        if (++ran == kThreads * kEach) all_done.set_value();
                    });
                });
            }
        });
    }
    for (auto& t : submitters) t.join();
    ASSERT_EQ(all_done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    std::set<const asio::io_context*> all_contexts;
    for (auto& one : seen) {
        EXPECT_EQ(one.threads.size(), 1u);
        EXPECT_EQ(one.contexts.size(), 1u);
        EXPECT_TRUE(one.follow_ups_stayed);
        all_contexts.insert(one.contexts.begin(), one.contexts.end());
    }
    // Threads spread over the workers, each worker with a context of its own.
    EXPECT_EQ(all_contexts.size(), std::min<std::size_t>(kThreads, runtime->worker_count()));
}

#if !defined(_WIN32)
// Submits one job and waits (bounded) for it; whether it ran on one of the runtime's workers.
bool runs_on_a_worker(Runtime& runtime) {
    std::promise<bool> ran;
    runtime.submit([&] { ran.set_value(runtime.is_own_worker_thread()); });
    auto done = ran.get_future();
    return done.wait_for(std::chrono::seconds(10)) == std::future_status::ready && done.get();
}

TEST(Runtime, AForkedChildStartsWorkersOfItsOwnAndTheParentKeepsItsOwn) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer cannot start threads in the child of a multi-threaded fork";
#elif defined(__SANITIZE_ADDRESS__)
    // GCC 12's AddressSanitizer takes no lock of its allocator around fork(): when a worker of the parent is inside
    // it at that moment (freeing the job it just ran), the child's new workers wait for ever on its mutex.
    GTEST_SKIP() << "AddressSanitizer's allocator is not fork-safe: the child can deadlock in it";
#endif
    auto runtime = make_runtime();
    auto untouched = make_runtime();
    ASSERT_TRUE(runtime && untouched);
    ASSERT_TRUE(runs_on_a_worker(*runtime));
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // The parent's workers do not exist here: work must run on new ones, and releasing the runtime must not wait
        // for the old ones. Neither must releasing a runtime that the child never used.
        const bool ok = runs_on_a_worker(*runtime);
        runtime.reset();
        untouched.reset();
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(runs_on_a_worker(*runtime));
}
#endif

}  // namespace
}  // namespace kelvane
