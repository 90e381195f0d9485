#pragma once
// One file's download: into a ".part" file next to its destination, resumed with a byte range where
// one exists, checked by size and SHA-256, then moved into place; several attempts with pauses.

#include "sync_core/file_entry.hpp"
#include "sync_core/http_types.hpp"
#include "sync_core/sync_config.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace sync_common {

// After the n-th failed attempt a job waits n times this long.
inline constexpr std::chrono::milliseconds kRetryPauseStep{300};

// The job that a pass queues for one file; the endpoint and the settings outlive the pass.
struct DownloadTask {
    FileEntry entry;
    std::int32_t index = 0;   // 1-based position in this pass's list
    std::uint64_t total = 0;  // files in this pass
    const HttpEndpoint& endpoint;
    const SyncConfig& config;

    void operator()() const;
};

// The job body, run on a pool worker: progress lines, up to config.retries attempts, "retry " and
// "failed " lines. A file that cannot be written safely (a link on its way, a name the file system
// cannot take) is reported once with an "error: " line and not tried again. Never throws.
void run_download_task(const DownloadTask& task);

// The request text of an attempt (no I/O): the signed GET of /file with the path percent-encoded, and
// "Range: bytes=<offset>-" when the attempt resumes a partial file.
std::string build_file_request(const HttpEndpoint& endpoint, const SyncConfig& config, std::string_view path,
                               std::uint64_t offset);

}  // namespace sync_common
