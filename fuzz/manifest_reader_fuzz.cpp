// The sync core's manifest reader on what a sync server may send as the manifest body. An accepted manifest holds only
// records with a path and a SHA-256, and the reader never steps past the body.

#include "fuzz_check.hpp"
#include "sync_core/manifest_reader.hpp"

#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    sync_common::ManifestReader reader(body);
    std::vector<sync_common::FileEntry> files;
    const bool accepted = reader.read_manifest_files(files);
    FUZZ_CHECK(reader.position() <= body.size());
    if (accepted) {
        for (const auto& file : files) FUZZ_CHECK(!file.path.empty() && !file.sha256.empty());
    }
    return 0;
}
