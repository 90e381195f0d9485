#pragma once
// The one sync of a program start: manifest, plan, download passes with a self-check, deletions, the
// manifest copy and the final line. It reports through the log and the progress state only.

#include "sync_core/command_line.hpp"
#include "sync_core/http_types.hpp"
#include "sync_core/sync_config.hpp"

#include <chrono>

namespace sync_common {

// The pause between a pass's end and the scan that checks it.
inline constexpr std::chrono::milliseconds kSelfCheckPause{300};
// Entries that can never be in place (a wrong size or hash in the manifest, a name the scan never
// lists) must not keep the run going: it makes at most this many passes, and stops earlier when a
// pass brought nothing new into place.
inline constexpr int kMaxPasses = 3;

// Brings config.target into line with the server's manifest. Returns whatever happens; never throws.
void run_sync(const SyncConfig& config, const HttpEndpoint& endpoint);

// The program's steps once the options and the hardware id are read: the connecting line, then
// settings that cannot be used or a URL that cannot be read end it with an "error: " line, and
// otherwise the sync runs (with the network library started for it).
void connect_and_sync(const SyncOptions& options);

}  // namespace sync_common
