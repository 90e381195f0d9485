#pragma once

#include <cstdint>
#include <string>

namespace sync_common {

// One file of the data folder, from the manifest or from a scan of the local folder.
struct FileEntry {
    std::string path;  // relative, '/'-separated, UTF-8
    std::uint64_t size = 0;
    std::string fast_hash;  // lower-case hex, or empty when the file could not be read
    std::string sha256;     // lower-case hex; always empty in scan results

    friend bool operator==(const FileEntry&, const FileEntry&) = default;
};

}  // namespace sync_common
