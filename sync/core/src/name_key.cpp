#include "sync_core/name_key.hpp"

#include "sync_core/detail/utf8.hpp"

#include <array>
#include <cstdint>
#include <string>

namespace sync_common {
namespace {

constexpr std::uint32_t kPlaneSize = 0x10000;

bool is_surrogate(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }

std::size_t utf8_length(std::uint32_t unit) {
    if (unit < 0x80) return 1;
    return unit < 0x800 ? 2 : 3;
}

// Each unit of the basic plane as the file system upper-cases it. The system's mapping is asked once, for
// every unit that is not a surrogate, so that keying millions of paths costs table look-ups, not calls.
class UpcaseTable {
public:
    UpcaseTable() {
        std::wstring units;
        units.reserve(kPlaneSize);
        for (std::uint32_t unit = 0; unit < kPlaneSize; ++unit)
            if (!is_surrogate(unit)) units.push_back(static_cast<wchar_t>(unit));
        if (!platform::upcase_name_units(units)) {
            for (wchar_t& unit : units)
                if (unit >= L'a' && unit <= L'z') unit = static_cast<wchar_t>(unit - L'a' + L'A');
        }
        std::size_t k = 0;
        for (std::uint32_t unit = 0; unit < kPlaneSize; ++unit) {
            upper_[unit] = static_cast<char16_t>(unit);
            if (is_surrogate(unit)) continue;
            const auto upper = static_cast<std::uint32_t>(units[k++]);
            // A unit of the plane maps to one that is not a surrogate; anything else keeps the unit.
            if (upper < kPlaneSize && !is_surrogate(upper)) upper_[unit] = static_cast<char16_t>(upper);
        }
    }

    [[nodiscard]] std::uint32_t operator[](std::uint32_t unit) const { return upper_[unit]; }

private:
    std::array<char16_t, kPlaneSize> upper_{};
};

const UpcaseTable& upcase_table() {
    static const UpcaseTable table;
    return table;
}

// Walks `path` as its key is made where names ignore case: `keyed` gets each character of the basic plane
// upper-cased, `kept` the bytes that stay as they are.
template <class Keyed, class Kept>
void walk_key(std::string_view path, Keyed&& keyed, Kept&& kept) {
    const UpcaseTable& upper = upcase_table();
    for (std::size_t i = 0; i < path.size();) {
        const auto [code, length] = detail::decode_utf8(path, i);
        // One to three bytes of UTF-8: one UTF-16 unit of the basic plane. Four: a surrogate pair, which the file
        // system never folds. A byte that is not UTF-8 (read as U+FFFD of length 1) stays too.
        const bool one_unit = length < 4 && (length > 1 || code < 0x80);
        if (one_unit) {
            keyed(upper[code]);
        } else {
            kept(path.substr(i, length));
        }
        i += length;
    }
}

}  // namespace

void append_name_key(std::string& out, std::string_view path, platform::NameCase names) {
    if (names == platform::NameCase::sensitive) {
        out.append(path);
        return;
    }
    walk_key(
        path, [&](std::uint32_t unit) { detail::append_utf8(out, unit); },
        [&](std::string_view bytes) { out.append(bytes); });
}

std::size_t name_key_size(std::string_view path, platform::NameCase names) {
    if (names == platform::NameCase::sensitive) return path.size();
    std::size_t size = 0;
    walk_key(
        path, [&](std::uint32_t unit) { size += utf8_length(unit); },
        [&](std::string_view bytes) { size += bytes.size(); });
    return size;
}

std::string name_key(std::string_view path, platform::NameCase names) {
    std::string out;
    out.reserve(path.size());
    append_name_key(out, path, names);
    return out;
}

}  // namespace sync_common
