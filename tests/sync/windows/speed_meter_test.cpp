// The speed beside the bar: one sample per timer tick, the mean of the last ten shown.

#include "speed_meter.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

namespace {

using namespace sync_windows;

using Clock = std::chrono::steady_clock;
constexpr std::uint64_t MiB = 1048576;

// Drives the timer steps of one sync on a fresh progress record; the clock is the test's own.
class SpeedMeter : public testing::Test {
protected:
    sync_common::ProgressState progress;
    Clock::time_point now = Clock::time_point(std::chrono::seconds(5));

    // One tick `seconds` after the previous one with `done` bytes on disk.
    double tick(double seconds, std::uint64_t done) {
        now += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        progress.done_bytes.store(done);
        speed_step(progress, now);
        return progress.speed_mib_s.load();
    }
};

TEST_F(SpeedMeter, FirstTickAfterAResetTakesNoSample) {
    progress.speed_mib_s.store(7.0);
    progress.done_bytes.store(3 * MiB);
    speed_step(progress, now);
    EXPECT_EQ(progress.speed_mib_s.load(), 0.0);
    EXPECT_FALSE(progress.reset_pending.load());
    EXPECT_TRUE(progress.speed_samples.empty());
    EXPECT_EQ(progress.last_sample_bytes.load(), 3 * MiB);
    EXPECT_EQ(progress.last_sample_time.load(), now);
}

TEST_F(SpeedMeter, ShowsTheMeanOfTheSamples) {
    tick(0, 0);
    EXPECT_DOUBLE_EQ(tick(0.5, MiB), 2.0);
    EXPECT_DOUBLE_EQ(tick(0.5, 3 * MiB), 3.0);  // samples 2 and 4
    EXPECT_DOUBLE_EQ(tick(1.0, 3 * MiB), 2.0);  // samples 2, 4 and 0
    EXPECT_EQ(progress.last_sample_bytes.load(), 3 * MiB);
}

TEST_F(SpeedMeter, KeepsOnlyTheLastTenSamples) {
    tick(0, 0);
    std::uint64_t done = 0;
    for (int i = 0; i < 10; ++i) tick(1.0, done);
    done += 11 * MiB;
    EXPECT_DOUBLE_EQ(tick(1.0, done), 1.1);  // nine samples of 0 and one of 11
    EXPECT_EQ(progress.speed_samples.size(), sync_common::kMaxSpeedSamples);
}

TEST_F(SpeedMeter, TickTooSoonAfterTheLastSampleTakesNone) {
    tick(0, 0);
    EXPECT_DOUBLE_EQ(tick(1.0, MiB), 1.0);
    EXPECT_DOUBLE_EQ(tick(0.05, 9 * MiB), 1.0);
    EXPECT_EQ(progress.speed_samples.size(), 1u);
    EXPECT_EQ(progress.last_sample_bytes.load(), MiB);
}

// A failed attempt sets its file's count back: that interval counts as no progress, not as a
// wrapped-around unsigned difference, and the following interval is measured from the lower count.
TEST_F(SpeedMeter, FallingByteCountGivesAZeroSample) {
    tick(0, 0);
    EXPECT_DOUBLE_EQ(tick(1.0, 4 * MiB), 4.0);
    EXPECT_DOUBLE_EQ(tick(1.0, MiB), 2.0);  // samples 4 and 0
    EXPECT_EQ(progress.speed_samples.back(), 0.0);
    EXPECT_DOUBLE_EQ(tick(1.0, 3 * MiB), 2.0);  // samples 4, 0 and 2
}

TEST_F(SpeedMeter, ANewSyncStartsTheSamplesAgain) {
    tick(0, 0);
    tick(1.0, 8 * MiB);
    progress.reset_pending.store(true);
    EXPECT_EQ(tick(1.0, 0), 0.0);
    EXPECT_TRUE(progress.speed_samples.empty());
    EXPECT_DOUBLE_EQ(tick(1.0, MiB), 1.0);
}

TEST(SpeedSample, Table) {
    struct Case {
        std::uint64_t done, last;
        double seconds, mib_s;
    };
    for (const Case& c : {Case{2 * MiB, 0, 1.0, 2.0}, Case{MiB, MiB, 0.5, 0.0}, Case{0, MiB, 0.5, 0.0},
                          Case{MiB, 0, 0.0, 0.0}, Case{5 * MiB, 4 * MiB, 0.25, 4.0}}) {
        EXPECT_DOUBLE_EQ(speed_sample_mib_s(c.done, c.last, c.seconds), c.mib_s)
            << c.done << " from " << c.last << " in " << c.seconds << " s";
    }
}

}  // namespace
