#pragma once
// The settings of one sync run, filled from the command line before any worker starts and only read
// afterwards.

#include <cstdint>
#include <filesystem>
#include <string>

namespace sync_common {

struct SyncConfig {
    std::string url;
    std::filesystem::path target;
    std::int32_t threads = 10;
    std::int32_t retries = 3;
    std::string secret;
    std::string hwid;
};

}  // namespace sync_common
