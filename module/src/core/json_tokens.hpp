#pragma once
// The byte-level pieces of reading JSON (RFC 8259): white space, numbers and strings. The structure that joins them
// is json_reader.hpp. Nothing here allocates except the scratch text of a string that holds escapes.

#include <cstdint>
#include <string>
#include <string_view>

namespace kelvane::json_detail {

inline bool is_json_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

inline const char* skip_space(const char* p, const char* end) noexcept {
    while (p != end && is_json_space(*p)) ++p;
    return p;
}

// The value of a number token, by the module's rules: integers as int64/uint64 while they fit, -0 and everything else
// as the correctly rounded double; `invalid` for a magnitude too large for a double.
struct Number {
    enum class Kind { invalid, int64, uint64, float64 } kind = Kind::invalid;
    std::int64_t int64 = 0;
    std::uint64_t uint64 = 0;
    double float64 = 0.0;
};

// Reads the number that starts at `p` by the RFC 8259 grammar (-? int frac? exp?). Returns the end of the token and
// fills `number`, or returns nullptr when the grammar is broken or the value is too large.
const char* read_number(const char* p, const char* end, Number& number) noexcept;

// Reads the string whose opening quote is just before `p`. Returns the position after the closing quote, or nullptr for
// a broken string: an unescaped control character, an unknown escape, a \u escape that leaves a lone surrogate, a
// missing closing quote, or (when `check_utf8` is set) bytes that are not UTF-8. `text` is the decoded content: a view
// into the input when the string has no escapes, otherwise a view of `scratch`.
const char* read_string(const char* p, const char* end, bool check_utf8, std::string& scratch, std::string_view& text);

}  // namespace kelvane::json_detail
