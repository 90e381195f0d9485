// The module across forks: a child counts one more epoch, inherits every mutex held over the fork free and knows which
// thread forked it; the parent keeps its epoch. A child whose forking thread ends is not kept alive by the module's
// threads, nor is one forked by a thread of the module's own.
#include "core/process_fork.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#if !defined(_WIN32)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace kelvane {
namespace {

#if !defined(_WIN32)
constexpr HeldOverFork kHeld[] = {HeldOverFork::InterpreterExit, HeldOverFork::DeferredReleases, HeldOverFork::Renewal};

// Runs `check` in a forked child; whether it returned true there.
template <class Check>
bool in_child(Check check) {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(check() ? 0 : 1);
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(ProcessFork, AChildCountsAnEpochAndFindsTheHeldMutexesFree) {
    const unsigned parent = fork_epoch();
    EXPECT_TRUE(in_child([&] {
        for (HeldOverFork which : kHeld) {
            if (!held_over_fork(which).try_lock()) return false;
            held_over_fork(which).unlock();
        }
        // A grandchild counts one more again.
        return fork_epoch() == parent + 1 && in_child([&] { return fork_epoch() == parent + 2; });
    }));
    EXPECT_EQ(fork_epoch(), parent);
    for (HeldOverFork which : kHeld) {
        ASSERT_TRUE(held_over_fork(which).try_lock());
        held_over_fork(which).unlock();
    }
}

// The thread that forks is the one thread of its parent that the child has: forked_by follows it down a line of forks
// that one thread made, and not past a fork made by another.
TEST(ProcessFork, AChildKnowsWhichThreadOfItsAncestorsItHas) {
    const unsigned parent = fork_epoch();
    const std::thread::id self = std::this_thread::get_id();
    EXPECT_TRUE(forked_by(self, parent));
    EXPECT_TRUE(in_child([&] {
        const bool by_this_thread = forked_by(self, parent) && forked_by(self, parent + 1) &&
                                    in_child([&] { return forked_by(self, parent) && forked_by(self, parent + 1); });
        bool by_another_thread = false;
        std::thread([&] {
            const std::thread::id other = std::this_thread::get_id();
            by_another_thread = in_child([&] {
                return forked_by(other, parent + 1) && !forked_by(other, parent) && !forked_by(self, parent) &&
                       !forked_by(self, parent + 1);
            });
        }).join();
        return by_this_thread && by_another_thread;
    }));
}

// An object renews itself once in each later epoch, and never in the one it was made in.
TEST(ProcessFork, AnObjectRenewsOnceInAChild) {
    std::atomic<unsigned> epoch{fork_epoch()};
    int renewals = 0;
    renew_if_forked(epoch, [&] { ++renewals; });
    EXPECT_EQ(renewals, 0);
    EXPECT_TRUE(in_child([&] {
        renew_if_forked(epoch, [&] { ++renewals; });
        renew_if_forked(epoch, [&] { ++renewals; });
        return renewals == 1;
    }));
}

#if defined(__linux__)  // where the module counts the threads of a process
// The exit code of `child`, or -1 when it is still running after 10 s (it is killed then).
int exit_code(pid_t child) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What stops the module's one thread in the children below.
std::mutex module_thread_mutex;
std::condition_variable module_thread_wakeup;
std::atomic<bool> module_thread_stopped{false};

void stop_module_thread() noexcept {
    std::lock_guard lock(module_thread_mutex);
    module_thread_stopped.store(true);
    module_thread_wakeup.notify_all();
}

// A child forked by a thread that then ends, with a thread of the module's own that runs until it is stopped: the
// process ends once no other thread is left (with status 0, as the C library ends it), and not before: a thread that
// outlives the forking one and ends after it still finds the module's thread running.
TEST(ProcessFork, AChildWhoseForkingThreadEndsExitsOnceOnlyTheModulesThreadsAreLeft) {
    stop_at_first_thread_end(stop_module_thread);
    for (const bool other_thread : {false, true}) {
        pid_t child = -1;
        std::thread([&] {
            child = ::fork();
            if (child != 0) return;
#if defined(__SANITIZE_ADDRESS__)
            // The leak checker, run at the exit, misses the parent's other threads, whose stacks point to what they
            // hold: it would report leaks. An exit function registered after it runs first, and ends the child with
            // the status that the C library's exit had, 0, before the checker runs.
            std::atexit([] { std::_Exit(0); });
#endif
            std::thread([] {
                const ModuleThread counted;
                std::unique_lock lock(module_thread_mutex);
                module_thread_wakeup.wait(lock, [] { return module_thread_stopped.load(); });
            }).detach();
            if (!other_thread) return;
            std::thread([] {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                if (module_thread_stopped.load()) ::_exit(3);
            }).detach();
        }).join();
        ASSERT_GT(child, 0);
        EXPECT_EQ(exit_code(child), 0) << (other_thread ? "with another thread" : "alone");
    }
    stop_at_first_thread_end(nullptr);
}

std::atomic<bool> others_ended{false};

void stop_once_the_others_ended() noexcept {
    if (!others_ended.load()) ::_exit(4);
}

// A thread of the module's own forks (Python code that it ran did): in the child, its copy is told apart from the
// parent's threads and ends the process, with status 0, once the thread started there has ended, and not before.
TEST(ProcessFork, TheCopyOfAModuleThreadInAChildEndsItOnceTheOtherThreadsHaveEnded) {
    stop_at_first_thread_end(stop_once_the_others_ended);
    EXPECT_FALSE(inherited_module_thread());
    pid_t child = -1;
    bool inherited_in_the_parent = true;
    std::thread([&] {
        const ModuleThread counted;
        child = ::fork();
        if (child != 0) {
            inherited_in_the_parent = inherited_module_thread();
            return;
        }
#if defined(__SANITIZE_ADDRESS__)
        std::atexit([] { std::_Exit(others_ended.load() ? 0 : 4); });  // as above
#endif
        if (!inherited_module_thread()) ::_exit(3);
        std::thread([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            others_ended.store(true);
        }).detach();
        end_inherited_module_thread();
    }).join();
    ASSERT_GT(child, 0);
    EXPECT_FALSE(inherited_in_the_parent);
    EXPECT_EQ(exit_code(child), 0);
    stop_at_first_thread_end(nullptr);
}
#endif
#endif

}  // namespace
}  // namespace kelvane
