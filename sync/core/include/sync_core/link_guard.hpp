#pragma once
// The check made right before anything below the target folder is written, moved or deleted.

#include <filesystem>
#include <string_view>

namespace sync_common {

// True when nothing on the way from `target` to `relative` (a safe '/'-separated UTF-8 path) is a
// link; otherwise logs an "error: " line that names the path and what was not done (`not_done`,
// for example L"not deleted") and returns false.
bool guard_against_links(const std::filesystem::path& target, std::string_view relative, std::wstring_view not_done);

// The same for `relative` and then `sibling`, a path in the same folder (a file and its partial file):
// the folders on the way are checked once.
bool guard_against_links(const std::filesystem::path& target, std::string_view relative, std::string_view sibling,
                         std::wstring_view not_done);

}  // namespace sync_common
