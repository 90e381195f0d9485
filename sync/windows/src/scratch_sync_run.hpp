#pragma once
// SCRATCH: stand-in for the sync run until it lands on main. Delete afterwards.

#include "sync_core/command_line.hpp"
#include "sync_core/platform.hpp"
#include "sync_core/progress_state.hpp"
#include "sync_core/ui_state.hpp"

namespace sync_common {

inline void run_sync(const SyncConfig&, const HttpEndpoint&) {
    log_message(L"[*]正在计算同步数据...");
    begin_progress({FileEntry{"a", 2 * 1048576, "", ""}});
    update_file_progress("a", 1048576);
}

inline void connect_and_sync(const SyncOptions& options) {
    log_message(L"正在连接服务器...");
    if (!options.problem.empty()) {
        log_message(L"error: " + widen_bytes(options.problem));
        return;
    }
    // Lives until the function returns, so it spans the whole of run_sync.
    const platform::NetworkSession network;
    HttpEndpoint endpoint;
    if (!parse_url(options.config.url, endpoint)) {
        log_message(L"error: only http://host:port is supported");
        return;
    }
    run_sync(options.config, endpoint);
}

}  // namespace sync_common
