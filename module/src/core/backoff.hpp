#pragma once
// The randomised exponential delay before a retry, drawn from the sub-second part of the wall clock.

#include <chrono>
#include <cstdint>

namespace kelvane {

// How a failed request is tried again: up to `max_retries` times after the first attempt, each time after
// backoff_delay(attempt, backoff_base, backoff_cap). Every client has these values; nothing in the module changes them.
struct RetryPolicy {
    double backoff_base = 1.0;     // seconds
    double backoff_cap = 10.0;     // seconds
    std::int32_t max_retries = 3;  // retries after the first attempt
};

// nanos: the sub-second part of the time since the UNIX epoch, 0 before the epoch.
std::uint32_t subsecond_nanos(std::chrono::system_clock::time_point now) noexcept;

// min(2^attempt * base * r, cap) seconds, r in [0, 1) from one step of a linear congruential generator.
double backoff_delay(std::int32_t attempt, double base, double cap, std::uint32_t nanos) noexcept;

// The same, reading the clock now.
double backoff_delay(std::int32_t attempt, double base, double cap) noexcept;

}  // namespace kelvane
