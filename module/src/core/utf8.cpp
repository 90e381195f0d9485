/*
 * Decodes UTF-8 one character at a time, checks whole texts, and trims Unicode white space from
 * both ends of a view. decode_utf8 is the single step that both is_valid_utf8 and trim_white_space
 * build on; a returned length of 0 marks bytes that are not well-formed.
 */
#include "core/utf8.hpp"

namespace kelvane {

namespace {

bool is_continuation(unsigned char c) noexcept { return (c & 0xC0) == 0x80; }

}  // namespace

DecodedChar decode_utf8(std::string_view text, std::size_t at) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + at;
    const std::size_t left = text.size() - at;
    const unsigned char c = p[0];
    if (c < 0x80) return {c, 1};
    std::size_t length;
    char32_t min;
    char32_t cp;
    if ((c & 0xE0) == 0xC0) {
        length = 2, min = 0x80, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        length = 3, min = 0x800, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        length = 4, min = 0x10000, cp = c & 0x07;
    } else {
        return {};
    }
    if (left < length) return {};
    for (std::size_t k = 1; k < length; ++k) {
        if (!is_continuation(p[k])) return {};
        cp = (cp << 6) | (p[k] & 0x3F);
    }
    // For example, C0 80 decodes to 0 and is rejected as overlong, ED A0 80 is a surrogate, and F4
    // 90 80 80 exceeds U+10FFFF.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
    return {cp, length};
}

bool is_valid_utf8(std::string_view text) noexcept {
    std::size_t i = 0;
    while (i < text.size()) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t length = decode_utf8(text, i).length;
        if (length == 0) return false;
        i += length;
    }
    return true;
}

bool is_white_space(char32_t c) noexcept {
    if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
    switch (c) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return c >= 0x2000 && c <= 0x200A;
    }
}

std::string_view trim_white_space(std::string_view text) noexcept {
    while (!text.empty()) {
        const DecodedChar first = decode_utf8(text, 0);
        if (first.length == 0 || !is_white_space(first.code_point)) break;
        text.remove_prefix(first.length);
    }
    while (!text.empty()) {
        // Step back to the lead byte of the last character (at most 3 continuation bytes).
        std::size_t start = text.size() - 1;
        // Stepping back stops after three continuation bytes, the most a four-byte character
        // holds.
        while (start > 0 && text.size() - start < 4 && is_continuation(static_cast<unsigned char>(text[start]))) {
            --start;
        }
        const DecodedChar last = decode_utf8(text, start);
        // The decoded character must end exactly at the text's end; if it does not, the final
        // bytes are malformed and trimming stops.
        if (last.length != text.size() - start || !is_white_space(last.code_point)) break;
        text.remove_suffix(last.length);
    }
    return text;
}

}  // namespace kelvane
