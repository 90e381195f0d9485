// The module across forks: a child counts one more epoch, inherits every mutex held over the fork free and knows which
// thread forked it; the parent keeps its epoch.
#include "core/process_fork.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#if !defined(_WIN32)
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
#endif

}  // namespace
}  // namespace kelvane
