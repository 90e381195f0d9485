#include "sync_core/link_guard.hpp"

#include "sync_core/path_safety.hpp"
#include "sync_core/ui_state.hpp"

#include <string>

namespace sync_common {

bool guard_against_links(const std::filesystem::path& target, std::string_view relative, std::wstring_view not_done) {
    std::wstring reason;
    switch (check_no_link_below(target, relative)) {
    case LinkCheck::no_link: return true;
    case LinkCheck::has_link: reason = L"a link stands on the path"; break;
    case LinkCheck::unreadable: reason = L"the path cannot be checked for links"; break;
    }
    log_message(L"error: " + reason + L", " + std::wstring(not_done) + L": " + widen_bytes(relative));
    return false;
}

}  // namespace sync_common
