#include "sync_core/http_head.hpp"

#include <charconv>
#include <cstdint>

namespace sync_common {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n'; }

std::string_view skip_spaces(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && is_space(s[i])) ++i;
    return s.substr(i);
}

}  // namespace

bool parse_http_head(std::string_view head, HttpResponse& response) {
    std::string_view line = head.substr(0, head.find('\n'));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    // The protocol word: any run of non-space bytes; its value does not matter.
    line = skip_spaces(line);
    std::size_t word = 0;
    while (word < line.size() && !is_space(line[word])) ++word;
    if (word == 0) return false;
    line = skip_spaces(line.substr(word));

    // The status: an optionally signed decimal number that fits 32 bits; the reason phrase is ignored.
    std::string_view digits = line;
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
        if (!digits.empty() && digits.front() == '-') return false;
    }
    std::int32_t status = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), status);
    if (ec != std::errc{} || end == digits.data()) return false;
    response.status = status;
    return true;
}

}  // namespace sync_common
