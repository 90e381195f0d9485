// The byte counters behind the progress bar, and whether a sync is running.
#include "sync_core/progress_state.hpp"

#include "sync_core/ui_state.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace sync_common;

// The counters are process-wide; every test starts from their state at program start.
class Progress : public ::testing::Test {
protected:
    void SetUp() override {
        begin_progress({});
        end_progress_incomplete();
    }
};

TEST_F(Progress, DoneBytesFollowsTheSumOfTheFileCounts) {
    begin_progress({{"a", 100, "", "x"}, {"b", 50, "", "y"}});
    EXPECT_TRUE(sync_in_progress());
    EXPECT_EQ(progress_state.total_bytes.load(), 150u);
    EXPECT_FALSE(progress_state.completed.load());

    update_file_progress("a", 40);
    update_file_progress("b", 50);
    update_file_progress("a", 70);
    EXPECT_EQ(progress_state.done_bytes.load(), 120u);
    update_file_progress("a", 0);  // a failed attempt sets the file back
    EXPECT_EQ(progress_state.done_bytes.load(), 50u);
    update_file_progress("never", 0);
    {
        // Files with no bytes on disk take no room, however many fail.
        std::lock_guard lock(progress_state.file_progress_mutex);
        EXPECT_EQ(progress_state.file_progress.size(), 1u);
    }

    // A new run starts from nothing; an update for a cleared path inserts it again.
    begin_progress({{"c", 10, "", "z"}});
    EXPECT_EQ(progress_state.done_bytes.load(), 0u);
    update_file_progress("a", 5);
    EXPECT_EQ(progress_state.done_bytes.load(), 5u);
    std::lock_guard lock(progress_state.file_progress_mutex);
    EXPECT_EQ(progress_state.file_progress.size(), 1u);
}

TEST_F(Progress, FinishClaimsTheTotalAndAnIncompleteEndDoesNot) {
    begin_progress({{"a", 1000, "", "x"}});
    update_file_progress("a", 10);
    end_progress_incomplete();
    EXPECT_FALSE(sync_in_progress());
    EXPECT_FALSE(progress_state.completed.load());
    EXPECT_EQ(progress_state.done_bytes.load(), 10u);

    begin_progress({{"a", 1000, "", "x"}});
    update_file_progress("a", 10);
    finish_progress();
    EXPECT_FALSE(sync_in_progress());
    EXPECT_TRUE(progress_state.completed.load());
    EXPECT_EQ(progress_state.done_bytes.load(), 1000u);  // whatever the per-file counts summed to
}

// Workers update their files at once; the sum stays that of the last counts.
TEST_F(Progress, ConcurrentUpdatesKeepTheSum) {
    constexpr int kThreads = 8;
    constexpr int kFilesPerThread = 20;
    constexpr std::uint64_t kSteps = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int f = 0; f < kFilesPerThread; ++f) {
                const std::string path = "t" + std::to_string(t) + "/f" + std::to_string(f);
                for (std::uint64_t step = 1; step <= kSteps; ++step) update_file_progress(path, step * 1000);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(progress_state.done_bytes.load(), std::uint64_t{kThreads} * kFilesPerThread * kSteps * 1000);
}

}  // namespace
