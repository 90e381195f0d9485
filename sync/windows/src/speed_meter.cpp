/*
 * Turns the progress byte counters into a smoothed speed: each accepted tick turns the bytes since
 * the previous sample into MiB/s and stores the mean of the last kMaxSpeedSamples samples in
 * speed_mib_s.
 */
#include "speed_meter.hpp"

#include <numeric>

namespace sync_windows {

double speed_sample_mib_s(std::uint64_t done, std::uint64_t last, double elapsed_s) {
    if (done <= last || elapsed_s <= 0.0) return 0.0;
    // 3 MiB done after 2 MiB over 0.5 s gives 1 / 0.5 = 2.0 MiB/s.
    return static_cast<double>(done - last) / 1048576.0 / elapsed_s;
}

void speed_step(sync_common::ProgressState& progress, std::chrono::steady_clock::time_point now) {
    auto& samples = progress.speed_samples;
    if (progress.reset_pending.load()) {
        progress.last_sample_bytes.store(progress.done_bytes.load());
        samples.clear();
        progress.speed_mib_s.store(0.0);
        progress.last_sample_time.store(now);
        progress.reset_pending.store(false);
    }

    // Right after a reset elapsed_s is 0, so no sample is taken until a later tick.
    const double elapsed_s = std::chrono::duration<double>(now - progress.last_sample_time.load()).count();
    if (elapsed_s <= kMinSampleSeconds) return;

    const std::uint64_t done = progress.done_bytes.load();
    samples.push_back(speed_sample_mib_s(done, progress.last_sample_bytes.load(), elapsed_s));
    if (samples.size() > sync_common::kMaxSpeedSamples) samples.pop_front();
    progress.speed_mib_s.store(std::accumulate(samples.begin(), samples.end(), 0.0) /
                               static_cast<double>(samples.size()));
    progress.last_sample_bytes.store(done);
    progress.last_sample_time.store(now);
}

}  // namespace sync_windows
