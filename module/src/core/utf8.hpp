#pragma once
// UTF-8 as RFC 3629 defines it (no overlong forms, no encoded surrogates, nothing above U+10FFFF), and the Unicode
// White_Space property. The module's one decoder: reply lines and request texts are both read through it.

#include <cstddef>
#include <string_view>

namespace kelvane {

struct DecodedChar {
    char32_t code_point = 0;
    std::size_t length = 0;  // bytes taken; 0 when the bytes at that position are not well-formed UTF-8
};

// Decodes the character that starts at `at` (which must be inside `text`).
DecodedChar decode_utf8(std::string_view text, std::size_t at) noexcept;

bool is_valid_utf8(std::string_view text) noexcept;

// True for the 25 code points with the Unicode White_Space property.
bool is_white_space(char32_t c) noexcept;

// Removes characters with the White_Space property from both ends. Bytes that are not well-formed UTF-8 are never
// white space, so trimming stops at them.
std::string_view trim_white_space(std::string_view text) noexcept;

}  // namespace kelvane
