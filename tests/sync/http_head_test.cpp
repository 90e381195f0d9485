// The status line of a response head.
#include "sync_core/http_head.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using namespace sync_common;

// Pairs one head text with the status it should give, or with nullopt when parse_http_head must
// return false.
struct HeadCase {
    const char* head;
    std::optional<int> status;  // nullopt: refused
};

TEST(ParseHttpHead, ReadsTheStatusNumberOfTheFirstLine) {
    const std::vector<HeadCase> cases = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n", 200},
        {"HTTP/1.1 404 Not Found\r\n\r\n", 404},
        {"HTTP/1.0 200\r\n\r\n", 200},
        {"HTTP/1.1 206 Partial Content\n\n", 206},
        {"HTTP/1.1   301   Moved\r\n\r\n", 301},
        {"HTTP/1.1\t500\tOops\r\n\r\n", 500},
        {"HTTP/1.1 2xx\r\n\r\n", 2},  // the number ends at the first non-digit
        {"HTTP/1.1 +204\r\n\r\n", 204},
        {"HTTP/1.1\r\n\r\n", std::nullopt},
        {"HTTP/1.1 OK 200\r\n\r\n", std::nullopt},
        {"\r\nHTTP/1.1 200 OK\r\n\r\n", std::nullopt},  // the status line is the first line
        {"", std::nullopt},
        {"HTTP/1.1 99999999999\r\n\r\n", std::nullopt},
        {"HTTP/1.1 +-2\r\n\r\n", std::nullopt},
    };
    // A refused head must leave response.status at 0, hence value_or(0). Spaces, tabs and one '+'
    // before the number are accepted, while "+-2", a leading blank line and a number past int
    // range are refused.
    for (const HeadCase& c : cases) {
        HttpResponse response;
        const bool ok = parse_http_head(c.head, response);
        EXPECT_EQ(ok, c.status.has_value()) << c.head;
        EXPECT_EQ(response.status, c.status.value_or(0)) << c.head;
    }
}

}  // namespace
