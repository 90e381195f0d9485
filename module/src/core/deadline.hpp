#pragma once
// Time limits of the engine's steps, saturated so that a huge socket_timeout means "practically never".

#include <chrono>
#include <optional>

namespace kelvane {

using Clock = std::chrono::steady_clock;

// Limits longer than this are treated as no limit: adding them to the clock could overflow.
inline constexpr std::chrono::seconds kLongestLimit{std::chrono::hours(24 * 365 * 100)};

inline std::optional<Clock::duration> effective_limit(std::optional<std::chrono::seconds> limit) noexcept {
    if (!limit || *limit > kLongestLimit) return std::nullopt;
    return std::chrono::duration_cast<Clock::duration>(*limit);
}

inline std::optional<Clock::time_point> deadline_after(std::optional<std::chrono::seconds> limit) noexcept {
    const auto d = effective_limit(limit);
    if (!d) return std::nullopt;
    return Clock::now() + *d;
}

}  // namespace kelvane
