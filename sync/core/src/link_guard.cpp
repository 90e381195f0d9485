/*
 * Checks, before work is done on a path below a target folder, that no link stands in the way, and
 * refuses otherwise. Each check yields a LinkCheck that report turns into a yes or no, logging the
 * refusal. The two-path form checks the main path fully but only the last component of the
 * sibling.
 */
#include "sync_core/link_guard.hpp"

#include "sync_core/path_safety.hpp"
#include "sync_core/platform.hpp"
#include "sync_core/ui_state.hpp"

#include <optional>
#include <string>

namespace sync_common {

namespace {

// Returns true only for no_link; otherwise logs "error: <reason>, <not_done>: <path>" and returns
// false.
bool report(LinkCheck check, std::string_view relative, std::wstring_view not_done) {
    std::wstring reason;
    switch (check) {
    case LinkCheck::no_link: return true;
    case LinkCheck::has_link: reason = L"a link stands on the path"; break;
    case LinkCheck::unreadable: reason = L"the path cannot be checked for links"; break;
    }
    log_message(L"error: " + reason + L", " + std::wstring(not_done) + L": " + widen_bytes(relative));
    return false;
}

// Whether the last component of `relative` is a link; the folders before it are not looked at.
LinkCheck check_last_component(const std::filesystem::path& target, std::string_view relative) {
    // A path that cannot be converted counts as unreadable, so it is refused rather than passed.
    const std::optional<std::filesystem::path> path = platform::utf8_to_path(relative);
    if (!path) return LinkCheck::unreadable;
    switch (platform::entry_kind(target / *path)) {
    case platform::EntryKind::link: return LinkCheck::has_link;
    case platform::EntryKind::unknown: return LinkCheck::unreadable;
    default: return LinkCheck::no_link;
    }
}

}  // namespace

bool guard_against_links(const std::filesystem::path& target, std::string_view relative, std::wstring_view not_done) {
    return report(check_no_link_below(target, relative), relative, not_done);
}

bool guard_against_links(const std::filesystem::path& target, std::string_view relative, std::string_view sibling,
                         std::wstring_view not_done) {
    // The sibling is checked only after the main path passes, so a refusal is logged once.
    return guard_against_links(target, relative, not_done) &&
           report(check_last_component(target, sibling), sibling, not_done);
}

}  // namespace sync_common
