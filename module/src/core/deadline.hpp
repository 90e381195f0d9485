#pragma once
// Time limits of the engine's steps, saturated so that a huge socket_timeout means "practically never".

#include <chrono>
#include <optional>

namespace kelvane {

using Clock = std::chrono::steady_clock;

// A step's time limit; absent: the step may take as long as it takes.
using Limit = std::optional<Clock::duration>;
// The moment a step's limit runs out.
using Deadline = std::optional<Clock::time_point>;

// Limits longer than this are treated as no limit: adding them to the clock could overflow.
inline constexpr std::chrono::seconds kLongestLimit{std::chrono::hours(24 * 365 * 100)};

inline Limit effective_limit(std::optional<std::chrono::seconds> limit) noexcept {
    if (!limit || *limit > kLongestLimit) return std::nullopt;
    return std::chrono::duration_cast<Clock::duration>(*limit);
}

// The deadline of a step that starts now.
inline Deadline deadline_after(Limit limit) noexcept {
    if (!limit) return std::nullopt;
    return Clock::now() + *limit;
}

}  // namespace kelvane
