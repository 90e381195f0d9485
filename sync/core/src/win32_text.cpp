// Windows text of names and paths: UTF-16 on the file system, UTF-8 in records and on the wire.

#include "sync_core/platform.hpp"
#include "sync_core/windows_headers.hpp"

#include <optional>
#include <string>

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

std::string case_folded(std::string_view utf8) {
    // Without LCMAP_LINGUISTIC_CASING the mapping follows the file system's rules, not a language's.
    const std::optional<std::filesystem::path> wide = utf8_to_path(utf8);
    if (wide && !wide->native().empty() && wide->native().size() < 0x7fffffff) {
        std::wstring upper = wide->native();
        const int length = static_cast<int>(upper.size());
        if (::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide->c_str(), length, upper.data(), length,
                            nullptr, nullptr, 0) == length) {
            if (std::optional<std::string> out = name_to_utf8(upper)) return *out;
        }
    }
    std::string out(utf8);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

}  // namespace sync_common::platform
