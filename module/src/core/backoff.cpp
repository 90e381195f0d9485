/*
 * Computes retry delays: the sub-second nanoseconds of the wall clock go through one linear
 * congruential step, and the result, scaled to [0, 1), multiplies a base that doubles with each
 * attempt before the cap applies.
 */
#include "core/backoff.hpp"

#include <algorithm>
#include <cmath>

namespace kelvane {

std::uint32_t subsecond_nanos(std::chrono::system_clock::time_point now) noexcept {
    const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch());
    // A clock before the epoch gives 0, so the draw then depends only on the generator's additive
    // constant.
    if (since_epoch.count() < 0) return 0;
    return static_cast<std::uint32_t>(since_epoch.count() % 1'000'000'000);
}

double backoff_delay(std::int32_t attempt, double base, double cap, std::uint32_t nanos) noexcept {
    const std::uint32_t mixed = nanos * 1664525u + 1013904223u;  // wraps modulo 2^32 by design
    const double r = static_cast<double>(mixed) / 4294967296.0;
    // For example, attempt 2 with base 1, cap 10 and r 0.5 gives 2 seconds, while attempt 5 gives
    // 16 seconds, which is capped to 10.
    return std::min(std::pow(2.0, static_cast<double>(attempt)) * base * r, cap);
}

double backoff_delay(std::int32_t attempt, double base, double cap) noexcept {
    return backoff_delay(attempt, base, cap, subsecond_nanos(std::chrono::system_clock::now()));
}

}  // namespace kelvane
