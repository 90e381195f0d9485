#pragma once
// Local records in the order the plan reads them: by the bytes of their paths.

#include "sync_core/file_entry.hpp"
#include "sync_core/platform.hpp"

#include <vector>

namespace sync_common {

// Puts `files` in ascending byte order of their paths (unsigned bytes, a prefix first), each of `ids` (empty, or
// one per file) moving with its record, and keeps only the last of records that repeat a path.
void sort_by_path(std::vector<FileEntry>& files, std::vector<platform::FileId>& ids);

}  // namespace sync_common
