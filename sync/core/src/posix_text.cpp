// POSIX text of names and paths: names are byte strings here, taken as UTF-8 as they are.

#include "sync_core/platform.hpp"

#include <locale.h>
#include <wctype.h>

#include <climits>
#include <memory>
#include <string>
#include <type_traits>

namespace sync_common::platform {

std::optional<std::string> name_to_utf8(const std::filesystem::path::string_type& name) { return name; }

std::optional<std::filesystem::path> utf8_to_path(std::string_view text) {
    return std::filesystem::path(std::string(text));
}

PathRules native_path_rules() noexcept { return PathRules::portable; }

std::size_t max_path_bytes() noexcept { return PATH_MAX - 1; }  // the bound counts the terminating NUL

NameCase native_name_case() noexcept { return NameCase::sensitive; }

bool upcase_name_units(std::wstring& units) {
    const auto free_locale = [](locale_t locale) { ::freelocale(locale); };
    const std::unique_ptr<std::remove_pointer_t<locale_t>, decltype(free_locale)> utf8(
        ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{}), free_locale);
    if (!utf8) return false;
    for (wchar_t& unit : units) {
        const wint_t upper = ::towupper_l(static_cast<wint_t>(unit), utf8.get());
        if (upper != static_cast<wint_t>(unit) && ::towlower_l(upper, utf8.get()) == static_cast<wint_t>(unit))
            unit = static_cast<wchar_t>(upper);
    }
    return true;
}

}  // namespace sync_common::platform
