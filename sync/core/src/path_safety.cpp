#include "sync_core/path_safety.hpp"

#include "sync_core/owned_names.hpp"

#include <array>

namespace sync_common {
namespace {

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool equals_upper(std::string_view s, std::string_view upper) {
    if (s.size() != upper.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (ascii_upper(s[i]) != upper[i]) return false;
    return true;
}

// The digits Windows takes after COM and LPT: 0-9, and the superscripts 1, 2 and 3 (U+00B9, U+00B2,
// U+00B3 in UTF-8).
bool is_port_digit(std::string_view s) {
    if (s.size() == 1) return s[0] >= '0' && s[0] <= '9';
    return s == "\xC2\xB9" || s == "\xC2\xB2" || s == "\xC2\xB3";
}

// Windows maps these names to devices whatever extension follows ("nul.txt" is NUL too).
bool is_windows_device_name(std::string_view part) {
    std::string_view stem = part.substr(0, part.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
    static constexpr std::array<std::string_view, 6> kPlain = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const std::string_view name : kPlain)
        if (equals_upper(stem, name)) return true;
    if (stem.size() >= 4 && is_port_digit(stem.substr(3))) {
        const std::string_view prefix = stem.substr(0, 3);
        if (equals_upper(prefix, "COM") || equals_upper(prefix, "LPT")) return true;
    }
    return false;
}

bool is_windows_forbidden_byte(unsigned char c) {
    return c < 0x20 || c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*';
}

bool is_safe_windows_part(std::string_view part) {
    for (const char c : part)
        if (is_windows_forbidden_byte(static_cast<unsigned char>(c))) return false;
    // Windows strips a trailing dot or space, so "a." would name the file "a".
    if (part.back() == '.' || part.back() == ' ') return false;
    return !is_windows_device_name(part);
}

}  // namespace

bool is_safe_relative_path(std::string_view path, platform::PathRules rules) {
    if (path.empty()) return false;
    if (path.front() == '/' || path.front() == '\\') return false;
    if (path.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos) return false;

    // One '/' at the very end leaves no part after it.
    if (path.back() == '/') path.remove_suffix(1);
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        const std::string_view part = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (rules == platform::PathRules::windows && !is_safe_windows_part(part)) return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

bool is_safe_relative_path(std::string_view path) { return is_safe_relative_path(path, platform::native_path_rules()); }

namespace {

bool is_control_byte(unsigned char c) { return c < 0x20 || c == 0x7F; }

// UTF-16 units of UTF-8 text: one per character, two for one outside the basic plane (a four-byte
// sequence). A byte that is not valid UTF-8 counts as one unit; such a name fails its conversion later.
std::size_t utf16_units(std::string_view utf8) {
    std::size_t units = 0;
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) == 0x80) continue;  // a continuation byte
        units += byte >= 0xF0 ? 2 : 1;
    }
    return units;
}

// A name's length as the file system counts it against its limit: UTF-16 units on Windows, bytes elsewhere.
std::size_t name_length(std::string_view utf8, platform::PathRules rules) {
    return rules == platform::PathRules::windows ? utf16_units(utf8) : utf8.size();
}

// Every name within the file system's limit, the last one with room for the partial file's suffix (a
// name the download could never write is refused up front, not tried on every run), and the whole path,
// partial file included, within what Windows takes.
bool fits_lengths(std::string_view path, platform::PathRules rules) {
    if (path.size() > 4 * kMaxPathUnits) return false;  // spares counting a huge text
    if (path.ends_with('/')) path.remove_suffix(1);
    std::size_t total = kPartialSuffix.size();
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        const bool last = slash == std::string_view::npos;
        const std::string_view name = path.substr(start, last ? slash : slash - start);
        const std::size_t room = last ? kMaxNameUnits - kPartialSuffix.size() : kMaxNameUnits;
        if (name_length(name, rules) > room) return false;
        total += utf16_units(name) + (last ? 0 : 1);
        if (last) return total <= kMaxPathUnits;
        start = slash + 1;
    }
}

}  // namespace

bool is_safe_manifest_path(std::string_view path, platform::PathRules rules, platform::NameCase names) {
    if (!is_safe_relative_path(path, rules)) return false;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const auto c = static_cast<unsigned char>(path[i]);
        if (is_control_byte(c)) return false;
        // U+0080 to U+009F, the C1 controls (a console takes 0x9B as the start of an escape sequence).
        if (c == 0xC2 && i + 1 < path.size()) {
            const auto next = static_cast<unsigned char>(path[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return false;
        }
    }
    return fits_lengths(path, rules) && owned_name(path, names).kind == OwnedKind::none;
}

bool fits_below_target(std::size_t target_length, std::string_view path, std::size_t max_path) {
    if (max_path == 0) return true;
    const std::size_t needed = target_length + 1 + path.size() + kPartialSuffix.size();  // "<target>/<path>.part"
    return target_length <= max_path && path.size() <= max_path && needed <= max_path;
}

bool is_safe_manifest_path(std::string_view path) {
    return is_safe_manifest_path(path, platform::native_path_rules(), platform::native_name_case());
}

}  // namespace sync_common
