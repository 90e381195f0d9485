// POSIX text of names and paths: names are byte strings here, taken as UTF-8 as they are.

#include "sync_core/platform.hpp"

#include <climits>
#include <string>

namespace sync_common::platform {

std::optional<std::string> name_to_utf8(const std::filesystem::path::string_type& name) { return name; }

std::optional<std::filesystem::path> utf8_to_path(std::string_view text) {
    return std::filesystem::path(std::string(text));
}

PathRules native_path_rules() noexcept { return PathRules::portable; }

std::size_t max_path_bytes() noexcept { return PATH_MAX - 1; }  // the bound counts the terminating NUL

NameCase native_name_case() noexcept { return NameCase::sensitive; }

std::string case_folded(std::string_view utf8) {
    std::string out(utf8);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

}  // namespace sync_common::platform
