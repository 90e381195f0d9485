#pragma once
// Names that the program itself writes in the target folder. A manifest may never list them: a server
// entry of that name would be the very file another entry's download or the finished sync writes.

#include "sync_core/platform.hpp"

#include <string_view>

namespace sync_common {

// Suffix of the partial files that downloads write next to their destination; such files are never
// listed by a scan.
inline constexpr std::string_view kPartialSuffix = ".part";

// The copy of the manifest that a finished sync leaves directly in the target folder; never deleted.
inline constexpr std::string_view kManifestCopyName = ".sync_manifest.json";

enum class OwnedKind {
    none,
    partial_file,   // a last part ending in ".part" (".part" alone included)
    manifest_copy,  // ".sync_manifest.json" at the top
};

struct OwnedName {
    OwnedKind kind = OwnedKind::none;
    // Of a partial file: the path of the file it is downloaded for, `path` less its last five characters.
    std::string_view file;
};

// Whether `path` ('/'-separated, UTF-8, relative to the target; one '/' at its end is passed over) is a name the
// program writes itself, compared as the file system compares names: where names ignore case by their name keys
// (name_key.hpp), so that on Windows "x.PART" is the partial file of "x" and ".SYNC_MANIFEST.JSON" the
// manifest copy, which the program's own names open there. The one place these names are recognised.
OwnedName owned_name(std::string_view path, platform::NameCase names);

}  // namespace sync_common
