#include "sync_core/log_text.hpp"

#include "sync_core/detail/utf8.hpp"

#include <cstdint>

namespace sync_common {
namespace {

bool is_control(std::uint32_t code) { return code < 0x20 || (code >= 0x7F && code <= 0x9F); }

// Characters that change how the rest of a line is shown without showing themselves: the bidirectional
// controls (an override can turn "invoice\u202Etxt.exe" into what reads as a text file), and the line and
// paragraph separators, which break a shown line as a line feed would.
bool steers_the_line(std::uint32_t code) {
    return code == 0x061C || code == 0x200E || code == 0x200F || (code >= 0x202A && code <= 0x202E) ||
           (code >= 0x2066 && code <= 0x2069) || code == 0x2028 || code == 0x2029;
}

void append_code_point(std::wstring& out, std::uint32_t code) {
    if constexpr (sizeof(wchar_t) == 2) {
        if (code >= 0x10000) {  // UTF-16: a surrogate pair
            code -= 0x10000;
            out.push_back(static_cast<wchar_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<wchar_t>(0xDC00 + (code & 0x3FF)));
            return;
        }
    }
    out.push_back(static_cast<wchar_t>(code));
}

// "\x1B" for a control character, "\u202E" for one past U+00FF.
void append_escape(std::wstring& out, std::uint32_t code) {
    static constexpr wchar_t kHex[] = L"0123456789ABCDEF";
    const int digits = code > 0xFF ? 4 : 2;
    out.append(digits == 4 ? L"\\u" : L"\\x");
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out.push_back(kHex[(code >> shift) & 0xF]);
}

}  // namespace

std::wstring widen_bytes(std::string_view bytes) {
    std::wstring out(bytes.size(), L'\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) out[i] = static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]));
    return out;
}

std::wstring shown_text(std::string_view utf8, std::size_t max_characters) {
    std::wstring out;
    out.reserve(std::min(utf8.size(), max_characters) + 1);
    std::size_t shown = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        if (shown == max_characters) {
            out.push_back(L'\u2026');
            break;
        }
        const auto [code, length] = detail::decode_utf8(utf8, i);
        if (is_control(code) || steers_the_line(code)) {
            append_escape(out, code);
        } else {
            append_code_point(out, code);
        }
        ++shown;
        i += length;
    }
    return out;
}

}  // namespace sync_common
