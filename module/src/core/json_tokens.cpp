#include "core/json_tokens.hpp"

#include "core/utf8.hpp"

#include <charconv>
#include <cstddef>
#include <cstring>
#include <system_error>

namespace kelvane::json_detail {

namespace {

bool is_digit(char c) noexcept { return static_cast<unsigned char>(c - '0') < 10; }

const char* skip_digits(const char* p, const char* end) noexcept {
    while (p != end && is_digit(*p)) ++p;
    return p;
}

// Exponents beyond this are all alike: far outside the range of a double either way.
constexpr long long exponent_cap = 1'000'000'000;

// Where the parts of a number token lie; the grammar has been checked.
struct NumberParts {
    bool negative;
    const char* int_begin;
    const char* int_end;
    const char* frac_begin;  // equal to frac_end when there is no fraction
    const char* frac_end;
    long long exponent;  // saturated at +-exponent_cap
};

// The power of ten of the number's first significant digit (the value is d.ddd x 10^result); nothing for a zero.
// Tells an underflow (below 1) from an overflow (at least 1) once the conversion has reported a range error.
bool leading_power(const NumberParts& parts, long long& power) noexcept {
    if (*parts.int_begin != '0') {
        power = (parts.int_end - parts.int_begin - 1) + parts.exponent;
        return true;
    }
    for (const char* p = parts.frac_begin; p != parts.frac_end; ++p) {
        if (*p != '0') {
            power = -(p - parts.frac_begin + 1) + parts.exponent;
            return true;
        }
    }
    return false;
}

bool convert_double(const char* begin, const char* end, const NumberParts& parts, Number& number) noexcept {
    double value = 0.0;
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    if (ec == std::errc() && ptr == end) {
        number.kind = Number::Kind::float64;
        number.float64 = value;
        return true;
    }
    if (ec != std::errc::result_out_of_range) return false;
    // Too small for a double rounds to zero (the subnormals come back without an error); too large is no number.
    long long power = 0;
    if (leading_power(parts, power) && power >= 0) return false;
    number.kind = Number::Kind::float64;
    number.float64 = parts.negative ? -0.0 : 0.0;
    return true;
}

// The bytes a string scan stops at: the quote, the backslash and the control characters.
constexpr bool stops_string(unsigned char c) noexcept { return c == '"' || c == '\\' || c < 0x20; }

// The first byte at or after `p` that ends a plain run of string text, or `end`. Eight bytes at a time while they can
// be loaded whole.
const char* find_string_stop(const char* p, const char* end) noexcept {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    while (end - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, sizeof word);
        // A byte of x is zero (or, for the control characters, below 0x20) exactly when its high bit survives this.
        const std::uint64_t quote = word ^ (ones * '"');
        const std::uint64_t backslash = word ^ (ones * '\\');
        const std::uint64_t found = ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash) |
                                    ((word - ones * 0x20) & ~word);
        if (found & highs) break;
        p += 8;
    }
    while (p != end && !stops_string(static_cast<unsigned char>(*p))) ++p;
    return p;
}

int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Four hex digits at `p` as a UTF-16 code unit, or -1.
long read_hex4(const char* p, const char* end) noexcept {
    if (end - p < 4) return -1;
    long unit = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = hex_value(p[i]);
        if (digit < 0) return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Decodes the escape whose backslash is just before `p` into `out`; returns the position after it, or nullptr.
const char* read_escape(const char* p, const char* end, std::string& out) {
    if (p == end) return nullptr;
    switch (*p) {
    case '"': out += '"'; return p + 1;
    case '\\': out += '\\'; return p + 1;
    case '/': out += '/'; return p + 1;
    case 'b': out += '\b'; return p + 1;
    case 'f': out += '\f'; return p + 1;
    case 'n': out += '\n'; return p + 1;
    case 'r': out += '\r'; return p + 1;
    case 't': out += '\t'; return p + 1;
    case 'u': break;
    default: return nullptr;
    }
    const long unit = read_hex4(p + 1, end);
    if (unit < 0) return nullptr;
    p += 5;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return nullptr;  // a low surrogate with no high one before it
    if (unit < 0xD800 || unit > 0xDBFF) {
        append_utf8(out, static_cast<char32_t>(unit));
        return p;
    }
    // A high surrogate counts only together with the low one that must follow as the next escape.
    if (end - p < 2 || p[0] != '\\' || p[1] != 'u') return nullptr;
    const long low = read_hex4(p + 2, end);
    if (low < 0xDC00 || low > 0xDFFF) return nullptr;
    append_utf8(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00));
    return p + 6;
}

}  // namespace

const char* read_number(const char* p, const char* end, Number& number) noexcept {
    const char* const begin = p;
    NumberParts parts{};
    parts.negative = p != end && *p == '-';
    if (parts.negative) ++p;
    parts.int_begin = p;
    if (p == end) return nullptr;
    if (*p == '0') {
        ++p;  // no leading zeros: a further digit ends the token and the reader refuses it
    } else if (is_digit(*p)) {
        p = skip_digits(p + 1, end);
    } else {
        return nullptr;
    }
    parts.int_end = p;
    parts.frac_begin = parts.frac_end = p;
    bool integral = true;
    if (p != end && *p == '.') {
        ++p;
        if (p == end || !is_digit(*p)) return nullptr;
        parts.frac_begin = p;
        p = skip_digits(p, end);
        parts.frac_end = p;
        integral = false;
    }
    if (p != end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool negative_exponent = false;
        if (p != end && (*p == '+' || *p == '-')) negative_exponent = *p++ == '-';
        if (p == end || !is_digit(*p)) return nullptr;
        long long exponent = 0;
        for (; p != end && is_digit(*p); ++p) {
            if (exponent < exponent_cap) exponent = exponent * 10 + (*p - '0');
        }
        parts.exponent = negative_exponent ? -exponent : exponent;
        integral = false;
    }

    if (integral) {
        if (parts.negative) {
            if (parts.int_end - parts.int_begin == 1 && *parts.int_begin == '0') {  // -0 is the float -0.0
                number.kind = Number::Kind::float64;
                number.float64 = -0.0;
                return p;
            }
            if (std::from_chars(begin, p, number.int64).ec == std::errc()) {
                number.kind = Number::Kind::int64;
                return p;
            }
        } else if (std::from_chars(begin, p, number.uint64).ec == std::errc()) {
            number.kind = Number::Kind::uint64;
            return p;
        }
        // An integer beyond the 64-bit ranges becomes the nearest double.
    }
    return convert_double(begin, p, parts, number) ? p : nullptr;
}

const char* read_string(const char* p, const char* end, bool check_utf8, std::string& scratch, std::string_view& text) {
    const char* const begin = p;
    p = find_string_stop(p, end);
    if (p == end) return nullptr;
    if (*p == '"') {  // the common case: no escapes, the text is the input itself
        text = std::string_view(begin, static_cast<std::size_t>(p - begin));
        if (check_utf8 && !is_valid_utf8(text)) return nullptr;
        return p + 1;
    }
    scratch.assign(begin, p);
    while (*p == '\\') {
        p = read_escape(p + 1, end, scratch);
        if (p == nullptr) return nullptr;
        const char* const run = p;
        p = find_string_stop(p, end);
        if (p == end) return nullptr;
        scratch.append(run, p);
    }
    if (*p != '"') return nullptr;  // an unescaped control character
    // Escapes decode to whole characters, so the text is valid exactly when the raw runs between them are.
    if (check_utf8 && !is_valid_utf8(scratch)) return nullptr;
    text = scratch;
    return p + 1;
}

}  // namespace kelvane::json_detail
