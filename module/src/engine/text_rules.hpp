#pragma once
// Text checks on reply lines: Unicode white-space trimming and the data length line; UTF-8 validity is codec/utf8.hpp.

#include <cstdint>
#include <optional>
#include <string_view>

#include "codec/utf8.hpp"

namespace kelvane {

// Removes leading and trailing characters with the Unicode White_Space property. `text` must be valid UTF-8.
std::string_view trim_unicode_space(std::string_view text) noexcept;

// An optional "+" and one or more decimal digits, at most 2^64 - 1; the text is already trimmed.
std::optional<std::uint64_t> parse_data_length(std::string_view text) noexcept;

}  // namespace kelvane
