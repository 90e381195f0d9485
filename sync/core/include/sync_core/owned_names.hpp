#pragma once
// Names that the program itself writes in the target folder. A manifest may never list them: a server
// entry of that name would be the very file another entry's download or the finished sync writes.

#include <string_view>

namespace sync_common {

// Suffix of the partial files that downloads write next to their destination; such files are never
// listed by a scan.
inline constexpr std::string_view kPartialSuffix = ".part";

// The copy of the manifest that a finished sync leaves directly in the target folder; never deleted.
inline constexpr std::string_view kManifestCopyName = ".sync_manifest.json";

}  // namespace sync_common
