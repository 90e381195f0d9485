#pragma once
// The byte counters behind the log window's progress bar, and the per-file counts they are made of.
// Download jobs update them, the main thread starts and ends them, the window's thread reads them.

#include "sync_core/file_entry.hpp"
#include "sync_core/file_list.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace sync_common {

// The window averages the speed over this many samples.
inline constexpr std::size_t kMaxSpeedSamples = 10;

struct ProgressState {
    std::atomic<std::uint64_t> total_bytes{0};
    std::atomic<std::uint64_t> done_bytes{0};  // the sum of file_progress, or total_bytes once finished
    std::atomic<std::uint64_t> last_sample_bytes{0};
    std::atomic<bool> completed{false};
    std::atomic<bool> reset_pending{true};  // the window's timer clears its samples and this flag
    std::atomic<double> speed_mib_s{0.0};
    std::atomic<std::chrono::steady_clock::time_point> last_sample_time{std::chrono::steady_clock::now()};
    std::deque<double> speed_samples;  // the window's thread only; at most kMaxSpeedSamples

    std::mutex file_progress_mutex;
    // Guarded by file_progress_mutex: bytes on disk per manifest path (files with none are left out), and
    // their sum.
    std::map<std::string, std::uint64_t, std::less<>> file_progress;
    std::uint64_t file_progress_sum = 0;
};

// The one process-wide instance.
extern ProgressState progress_state;

// Records that `bytes` of the file are on disk and updates done_bytes. Any thread.
void update_file_progress(std::string_view path, std::uint64_t bytes);

// Starts the counters again for a run that downloads `downloads`, and marks the sync as running.
void begin_progress(const std::vector<FileEntry>& downloads);
// The same for the entries of `server` at the positions `downloads`.
void begin_progress(const FileList& server, const std::vector<std::size_t>& downloads);

// Marks the sync as finished and complete: done_bytes becomes total_bytes.
void finish_progress();

// Marks the sync as no longer running without claiming it complete: a run that ended with files
// still missing leaves the bar where it stood.
void end_progress_incomplete();

}  // namespace sync_common
