#pragma once
// The download speed shown beside the bar: a sample every timer tick, averaged over the last ten.

#include "sync_core/progress_state.hpp"

#include <chrono>
#include <cstdint>

namespace sync_windows {

// A tick closer than this to the previous sample takes none (it would divide by almost nothing).
inline constexpr double kMinSampleSeconds = 0.1;

// MiB per second from `last` to `done` bytes over `elapsed_s`. A failed attempt sets its file's count
// back, so `done` can be below `last`: that interval moved nothing forward and counts as 0 rather than
// wrapping round to an absurd figure.
double speed_sample_mib_s(std::uint64_t done, std::uint64_t last, double elapsed_s);

// One tick of the log window's timer, on the tray thread (the samples are its own): restarts the
// samples after begin_progress asked for it, then takes a sample when enough time has passed.
void speed_step(sync_common::ProgressState& progress, std::chrono::steady_clock::time_point now);

}  // namespace sync_windows
