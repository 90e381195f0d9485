#pragma once
// The whole-file SHA-256 and the fast hash of a file named by its path, for the tests and the benchmark
// tools. Opening by path follows links, so these stay out of the sync core: the program hashes only
// files that it opened without following one (sync_core/file_hash.hpp).

#include "sync_core/file_hash.hpp"
#include "sync_core/platform.hpp"

#include <cstdint>
#include <filesystem>
#include <string>

namespace sync_test {

// Hex SHA-256 of the whole file; empty when the file cannot be opened.
inline std::string sha256_file(const std::filesystem::path& path) {
    sync_common::platform::InputFile file;
    if (!file.open(path, sync_common::platform::InputFile::FinalLink::follow)) return {};
    return sync_common::sha256_open_file(file);
}

// Hex fast hash of the file, `size` being its size as the caller read it; empty when the file cannot be
// opened.
inline std::string compute_fast_hash(const std::filesystem::path& path, std::uint64_t size) {
    sync_common::platform::InputFile file;
    if (!file.open(path, sync_common::platform::InputFile::FinalLink::follow)) return {};
    return sync_common::fast_hash_open_file(file, size);
}

}  // namespace sync_test
