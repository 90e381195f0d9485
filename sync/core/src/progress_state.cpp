#include "sync_core/progress_state.hpp"

#include "sync_core/sync_display.hpp"
#include "sync_core/ui_state.hpp"

namespace sync_common {

ProgressState progress_state;

void update_file_progress(std::string_view path, std::uint64_t bytes) {
    ProgressState& p = progress_state;
    {
        std::lock_guard lock(p.file_progress_mutex);
        auto it = p.file_progress.find(path);
        // A count of 0 adds nothing to the sum: such a file is left out of the map, so that files refused or
        // failed by the million do not fill it.
        if (it == p.file_progress.end() && bytes != 0) it = p.file_progress.emplace(std::string(path), 0).first;
        if (it != p.file_progress.end()) {
            // Adjusting the kept sum by the difference gives the sum of the whole map without walking it on
            // every received piece; unsigned arithmetic wraps back correctly when a count falls.
            p.file_progress_sum = p.file_progress_sum - it->second + bytes;
            if (bytes == 0)
                p.file_progress.erase(it);
            else
                it->second = bytes;
        }
        p.done_bytes.store(p.file_progress_sum);
    }
    if (SyncDisplay* display = sync_display()) display->progress_changed();
}

namespace {

void begin_progress_of(std::uint64_t total) {
    ProgressState& p = progress_state;
    p.total_bytes.store(0);
    p.done_bytes.store(0);
    p.last_sample_bytes.store(0);
    p.speed_mib_s.store(0.0);
    p.last_sample_time.store(std::chrono::steady_clock::now());
    p.reset_pending.store(true);
    p.completed.store(false);
    {
        std::lock_guard lock(p.file_progress_mutex);
        p.file_progress.clear();
        p.file_progress_sum = 0;
    }
    p.total_bytes.store(total);
    std::lock_guard lock(ui_state.ui_mutex);
    ui_state.syncing = true;
}

}  // namespace

void begin_progress(const std::vector<FileEntry>& downloads) {
    std::uint64_t total = 0;
    for (const FileEntry& entry : downloads) total += entry.size;
    begin_progress_of(total);
}

void begin_progress(const FileList& server, const std::vector<std::size_t>& downloads) {
    std::uint64_t total = 0;
    for (const std::size_t i : downloads) total += server[i].size;
    begin_progress_of(total);
}

void finish_progress() {
    {
        std::lock_guard lock(ui_state.ui_mutex);
        ui_state.syncing = false;
    }
    progress_state.completed.store(true);
    progress_state.done_bytes.store(progress_state.total_bytes.load());
}

void end_progress_incomplete() {
    std::lock_guard lock(ui_state.ui_mutex);
    ui_state.syncing = false;
}

}  // namespace sync_common
