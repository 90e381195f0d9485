/*
 * Validates UTF-8 one character at a time: ASCII bytes pass singly, and a lead byte fixes the
 * sequence length, the smallest code point allowed for that length, and its payload bits. The
 * continuation bits are then folded in and the decoded value is range-checked.
 */
#include "codec/utf8.hpp"

#include <cstddef>

namespace kelvane {

namespace {

bool is_continuation(unsigned char c) noexcept { return (c & 0xC0) == 0x80; }

}  // namespace

bool is_valid_utf8(std::string_view text) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        char32_t min;
        char32_t cp;
        if ((c & 0xE0) == 0xC0) {
            len = 2, min = 0x80, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3, min = 0x800, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4, min = 0x10000, cp = c & 0x07;
        } else {
            // This rejects continuation bytes used as leads, as well as every byte from 0xF8 up.
            return false;
        }
        // The sequence would run past the end of the text.
        if (n - i < len) return false;
        for (std::size_t k = 1; k < len; ++k) {
            if (!is_continuation(p[i + k])) return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // For example, C0 80 decodes to 0, below min 0x80, so it is overlong; ED A0 80 decodes to
        // 0xD800, a surrogate; F4 90 80 80 decodes to 0x110000, which is too high.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

}  // namespace kelvane
