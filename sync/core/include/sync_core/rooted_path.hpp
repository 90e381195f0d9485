#pragma once
// Reaching a path below the target folder for an act that changes something there (create, write,
// rename, delete): the folders on the way are opened one at a time from the target's own handle and
// never through a link, and the act then names only the last component inside the last folder.

#include "sync_core/file_lookup.hpp"
#include "sync_core/platform.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sync_common {

struct RootedPlace {
    platform::Folder::Reach reach = platform::Folder::Reach::failed;
    platform::Folder folder;    // the last folder of the path, open, when reach is ok
    platform::NativeName name;  // the last component, in the file system's spelling
};

// Opens the folders of `relative` (a safe '/'-separated UTF-8 path naming a file) below `target`,
// making missing ones when `create` is set. Reach::link when one of them is a link, Reach::not_folder
// when one is a file; Reach::failed also when the path cannot be spelled on this file system.
RootedPlace open_rooted_place(const std::filesystem::path& target, std::string_view relative, bool create);

// Opens the folder `relative` itself, every component of it reached as above; none is created.
platform::Folder::Reach open_rooted_folder(const std::filesystem::path& target, std::string_view relative,
                                           platform::Folder& folder);

// Removes the folder `relative` below `target` when all it holds, at any depth, are folders and
// partial files (names ending in ".part"): what a tree that changed its shape leaves behind. False,
// with what could go removed, when anything else is inside (a file, a link) or a removal fails.
bool remove_leftover_folder(const std::filesystem::path& target, std::string_view relative);

// Which file a path below the target opens, reached as open_rooted_place reaches it and read by the status of
// its last name: the file system's answer to the plan (file_lookup.hpp). The folder of the last path asked
// about stays open for the next one, so that asking about the files of one folder opens its way once. Live
// only while nothing else changes the tree: on Windows an open folder cannot be removed or renamed.
class TargetLookup final : public FileLookup {
public:
    explicit TargetLookup(const std::filesystem::path& target) : target_(target) {}
    [[nodiscard]] std::optional<platform::FileId> open_id(std::string_view path) override;

private:
    const std::filesystem::path& target_;
    bool asked_ = false;
    std::string folder_path_;  // the folders of the path last asked about, with the '/' after them
    platform::Folder folder_;  // open when they were reached
};

}  // namespace sync_common
