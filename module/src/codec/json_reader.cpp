/*
 * Scans a JSON text byte by byte, skipping string contents and passing over anything that is not a
 * number. Wherever a number's significand is all zeros, it overwrites that number's exponent
 * digits with '0', so a second read can accept input like "0e400".
 */
#include "codec/json_reader.hpp"

namespace kelvane::json_detail {

namespace {

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

}  // namespace

bool neutralise_zero_exponents(std::string& document) {
    bool changed = false;
    bool in_string = false;
    std::size_t i = 0;
    const std::size_t size = document.size();
    while (i < size) {
        const char c = document[i];
        if (in_string) {
            // A backslash skips itself and the byte it escapes, so an escaped quote does not end
            // the string. On a trailing backslash i can pass size, which simply ends the loop.
            if (c == '\\') {
                i += 2;
                continue;
            }
            if (c == '"') in_string = false;
            ++i;
            continue;
        }
        if (c == '"') {
            in_string = true;
            ++i;
            continue;
        }
        if (c != '-' && !is_digit(c)) {
            ++i;
            continue;
        }
        // A number token: -? digits (. digits)? ([eE] [+-]? digits)?
        if (c == '-') ++i;
        bool zero = true;
        bool any_digit = false;
        // The dot is skipped, so "0.000" still counts as zero, while any nonzero digit clears
        // zero.
        for (; i < size && (is_digit(document[i]) || document[i] == '.'); ++i) {
            if (document[i] == '.') continue;
            any_digit = true;
            zero = zero && document[i] == '0';
        }
        if (i < size && (document[i] == 'e' || document[i] == 'E')) {
            ++i;
            if (i < size && (document[i] == '+' || document[i] == '-')) ++i;
            for (; i < size && is_digit(document[i]); ++i) {
                // any_digit keeps a lone "-" from counting as a zero. For example, "-0.0e+400"
                // becomes "-0.0e+000", while "1e400" is left as it is.
                if (zero && any_digit && document[i] != '0') {
                    document[i] = '0';
                    changed = true;
                }
            }
        }
    }
    return changed;
}

}  // namespace kelvane::json_detail
