#pragma once
// The settings of one sync run, filled from the command line before any worker starts and only read
// afterwards.

#include <cstdint>
#include <filesystem>
#include <string>

namespace sync_common {

// A run's download workers and attempts per file when the command line names no number of its own.
inline constexpr std::int32_t kDefaultThreads = 10;
inline constexpr std::int32_t kDefaultRetries = 3;

struct SyncConfig {
    std::string url;
    std::filesystem::path target;
    std::int32_t threads = kDefaultThreads;
    std::int32_t retries = kDefaultRetries;
    std::string secret;
    std::string hwid;
};

}  // namespace sync_common
