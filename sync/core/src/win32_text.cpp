// Windows text of names and paths: UTF-16 on the file system, UTF-8 in records and on the wire.

#include "sync_core/platform.hpp"
#include "sync_core/windows_headers.hpp"

#include <optional>
#include <string>
#include <utility>

namespace sync_common::platform {

std::optional<std::string> utf16_to_utf8(std::wstring_view text) {
    if (text.empty()) return std::string();
    if (text.size() > 0x7fffffff) return std::nullopt;
    const int wide_length = static_cast<int>(text.size());
    const int length = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), wide_length, nullptr, 0,
                                             nullptr, nullptr);
    if (length <= 0) return std::nullopt;
    std::string out(static_cast<std::size_t>(length), '\0');
    if (::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), wide_length, out.data(), length, nullptr,
                              nullptr) != length)
        return std::nullopt;
    return out;
}

std::optional<std::string> name_to_utf8(const std::filesystem::path::string_type& name) { return utf16_to_utf8(name); }

std::optional<std::filesystem::path> utf8_to_path(std::string_view text) {
    if (text.empty()) return std::filesystem::path();
    if (text.size() > 0x7fffffff) return std::nullopt;
    const int narrow_length = static_cast<int>(text.size());
    const int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), narrow_length, nullptr, 0);
    if (length <= 0) return std::nullopt;
    std::wstring out(static_cast<std::size_t>(length), L'\0');
    if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), narrow_length, out.data(), length) != length)
        return std::nullopt;
    return std::filesystem::path(out);
}

PathRules native_path_rules() noexcept { return PathRules::windows; }

std::size_t max_path_bytes() noexcept { return 0; }

NameCase native_name_case() noexcept { return NameCase::insensitive; }

bool upcase_name_units(std::wstring& units) {
    // Without LCMAP_LINGUISTIC_CASING the mapping follows the file system's rules, not a language's; with no
    // surrogate in the text, no pair is folded as a whole.
    const int length = static_cast<int>(units.size());
    std::wstring upper(units.size(), L'\0');
    if (::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, units.data(), length, upper.data(), length, nullptr,
                        nullptr, 0) == length) {
        units = std::move(upper);
        return true;
    }
    return false;
}

}  // namespace sync_common::platform
