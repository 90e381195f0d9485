#pragma once
// Lists the local target folder as file records to compare with the manifest.

#include "sync_core/file_entry.hpp"
#include "sync_core/platform.hpp"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace sync_common {

// How far a scan got. A scan that was not complete may lack files that are there on disk, so the
// caller must not treat absence from its list as "missing" for deletions.
struct ScanOutcome {
    bool complete = true;
    std::size_t skipped = 0;  // entries or folders that could not be read or named
};

// The regular files below `target`, sorted by path bytes, with size and fast hash (sha256 empty).
// A missing target gives an empty list. Links, junctions and other reparse points below the target
// are neither listed nor entered. Never throws for a problem of the walk.
std::vector<FileEntry> scan_local_files(const std::filesystem::path& target, ScanOutcome& outcome);
// The same, also giving the partial files met on the walk (names ending in ".part", compared as the file
// system compares names, which are never listed as files) by path, in byte order, and, when `ids` is given,
// each listed file's id by position, read as the file was opened for its fast hash (unknown for a file that
// could not be opened; none at all when the scan ran out of memory).
std::vector<FileEntry> scan_local_files(const std::filesystem::path& target, ScanOutcome& outcome,
                                        std::vector<std::string>& partial_files,
                                        std::vector<platform::FileId>* ids = nullptr);
std::vector<FileEntry> scan_local_files(const std::filesystem::path& target);

}  // namespace sync_common
