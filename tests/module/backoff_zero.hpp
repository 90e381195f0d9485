#pragma once
// The one sub-second part of the wall clock, in nanoseconds, for which the back-off's generator gives 0 and so no
// delay at all: (634785765 * 1664525 + 1013904223) mod 2^32 == 0. The core suite checks it against the back-off
// itself; the preloaded clock of the Python runs reads it, so that retries follow each other at once.

#include <cstdint>

namespace kelvane::testing {

inline constexpr std::uint32_t kZeroDelayNanos = 634785765;

}  // namespace kelvane::testing
