#pragma once
// The one question the plan asks the file system: which file a path below the target opens. The plan does no
// I/O itself; the sync run answers through the target folder (rooted_path.hpp), tests through a folder of
// their own making.

#include "sync_core/platform.hpp"

#include <optional>
#include <string_view>

namespace sync_common {

class FileLookup {
public:
    // The id of the regular file that `path` (a safe '/'-separated path naming a file) opens from the target
    // folder as every act below the target reaches it: each folder on the way and the file itself by name, as
    // the file system looks names up, none of them through a link. Nothing when it opens no such file (nothing
    // there, a folder, a link at any level) or the system gives no id.
    [[nodiscard]] virtual std::optional<platform::FileId> open_id(std::string_view path) = 0;

protected:
    FileLookup() = default;
    FileLookup(const FileLookup&) = default;
    FileLookup& operator=(const FileLookup&) = default;
    ~FileLookup() = default;
};

}  // namespace sync_common
