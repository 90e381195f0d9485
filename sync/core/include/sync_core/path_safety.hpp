#pragma once
// The rule a relative path must pass before it is joined to the target folder, and the check that
// nothing is written or deleted through a link.

#include "sync_core/platform.hpp"

#include <filesystem>
#include <string_view>

namespace sync_common {

// Refuses the empty path, a leading '/' or '\', any '\', NUL or ':', and empty, "." or ".." parts
// (one trailing '/' is allowed). Under the Windows rules it also refuses what Windows would not keep
// as a plain name: device names (CON, PRN, AUX, NUL, COM1-9, LPT1-9, any case, with or without an
// extension), a part ending in '.' or ' ', and < > " | ? * and control bytes. Works on the bytes.
bool is_safe_relative_path(std::string_view path, platform::PathRules rules);

// The same under the rules of the platform the program runs on.
bool is_safe_relative_path(std::string_view path);

enum class LinkCheck {
    no_link,     // every existing component is a plain file or folder (missing ones are fine)
    has_link,    // a component is a symbolic link, junction or other reparse point
    unreadable,  // a component's status could not be read
};

// Walks `relative` (a safe path, '/'-separated UTF-8) component by component below `target` and
// reports whether any existing component is a link. Writing or deleting is safe only on no_link.
LinkCheck check_no_link_below(const std::filesystem::path& target, std::string_view relative);

}  // namespace sync_common
