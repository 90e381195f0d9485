// The sync core's manifest reader on what a sync server may send as the manifest body. An accepted manifest holds only
// records with a path and a SHA-256, and the reader never steps past the body. The paths it accepts key as the file
// system compares names where case is ignored: one character to one, in as many bytes as the key's size says.

#include "fuzz_check.hpp"
#include "sync_core/manifest_reader.hpp"
#include "sync_core/name_key.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Characters of UTF-8 text, each byte that does not continue a sequence counted as one.
std::size_t characters(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using sync_common::platform::NameCase;
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    sync_common::ManifestReader reader(body);
    std::vector<sync_common::FileEntry> files;
    const bool accepted = reader.read_manifest_files(files);
    FUZZ_CHECK(reader.position() <= body.size());
    if (accepted) {
        for (const auto& file : files) {
            FUZZ_CHECK(!file.path.empty() && !file.sha256.empty());
            const std::string key = sync_common::name_key(file.path, NameCase::insensitive);
            FUZZ_CHECK(sync_common::name_key_size(file.path, NameCase::insensitive) == key.size());
            FUZZ_CHECK(characters(key) == characters(file.path));
        }
    }
    return 0;
}
