#include "core/backoff.hpp"

#include "backoff_zero.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>

namespace kelvane {
namespace {

TEST(BackoffDelay, FollowsTheGeneratorAndTheCap) {
    // r = ((nanos * 1664525 + 1013904223) mod 2^32) / 2^32: for nanos 0 the generator gives 1013904223, for 12345
    // it gives 87628868 (the product wraps).
    const double r0 = 1013904223.0 / 4294967296.0;
    EXPECT_DOUBLE_EQ(backoff_delay(1, 1.0, 10.0, 0), 2.0 * r0);
    EXPECT_DOUBLE_EQ(backoff_delay(3, 1.0, 10.0, 0), 8.0 * r0);
    EXPECT_DOUBLE_EQ(backoff_delay(2, 0.5, 10.0, 12345), 4.0 * 0.5 * 87628868.0 / 4294967296.0);
    EXPECT_DOUBLE_EQ(backoff_delay(10, 1.0, 10.0, 0), 10.0);  // capped
    // The one nanos value that makes the generator output 0: no delay at all, where its neighbours give one.
    EXPECT_EQ(backoff_delay(1, 1.0, 10.0, testing::kZeroDelayNanos), 0.0);
    EXPECT_GT(backoff_delay(1, 1.0, 10.0, testing::kZeroDelayNanos - 1), 0.0);
    EXPECT_GT(backoff_delay(1, 1.0, 10.0, testing::kZeroDelayNanos + 1), 0.0);
    for (std::int32_t attempt = 1; attempt <= 3; ++attempt) {
        const double d = backoff_delay(attempt, 1.0, 10.0);
        EXPECT_GE(d, 0.0);
        EXPECT_LT(d, std::pow(2.0, attempt));
    }
}

TEST(BackoffDelay, ClockBeforeTheEpochGivesZeroNanos) {
    const auto before = std::chrono::system_clock::time_point(std::chrono::seconds(-5) + std::chrono::nanoseconds(7));
    EXPECT_EQ(subsecond_nanos(before), 0u);
    const auto after = std::chrono::system_clock::time_point(std::chrono::seconds(5) + std::chrono::nanoseconds(7));
    EXPECT_EQ(subsecond_nanos(after), 7u);
}

}  // namespace
}  // namespace kelvane
