// The protocol text of the HTTP client, without sockets.
#include "sync_core/download_job.hpp"
#include "sync_core/http_client.hpp"
#include "sync_core/http_head.hpp"
#include "sync_core/request_signature.hpp"
#include "sync_core/sha256.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace sync_common;

// Bytes in A–Z, a–z, 0–9 and '-', '.', '_', '~', '/' are copied. Every other byte becomes '%'
// followed by two upper-case hex digits, one escape per byte even inside a UTF-8 sequence.
TEST(UrlEncode, CopiesTheUnreservedSetAndEncodesEveryOtherByte) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"AZaz09-._~/", "AZaz09-._~/"},
        {"a b", "a%20b"},
        {"%?&=+#", "%25%3F%26%3D%2B%23"},
        {"\xc3\xbc", "%C3%BC"},  // each byte of a UTF-8 sequence on its own
        {std::string("\x00\x1f\x7f\xff", 4), "%00%1F%7F%FF"},
        {"数据/a.bin", "%E6%95%B0%E6%8D%AE/a.bin"},
    };
    // The NUL case is built with an explicit length of 4, since a plain string literal would stop
    // at the zero byte.
    for (const auto& [in, out] : cases) EXPECT_EQ(url_encode(in), out) << in;
}

// The expected digest is pinned, so any change to the signing input or hash shows up. "ab"+"c" and
// "a"+"bc" would both concatenate to "abc", so differing results show that a separator stands
// between secret and id.
TEST(Signature, IsTheHexDigestOfSecretSeparatorAndHardwareId) {
    EXPECT_EQ(compute_signature("abc-defgh", "machine-1"),
              "09ee2c8ad2be3726f2a489571c4429e3fd897b02554f04ad1e2e0392bc26ed11");
    // Moving a byte across the separator changes the signature.
    EXPECT_NE(compute_signature("ab", "c"), compute_signature("a", "bc"));
}

// Each row pairs a response head with the status it yields; nullopt means parse_http_head returns
// false.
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
    // On refusal the status stays 0. The number may follow spaces or tabs and one '+', and it
    // stops at the first non-digit, so "2xx" reads as 2.
    for (const HeadCase& c : cases) {
        HttpResponse response;
        const bool ok = parse_http_head(c.head, response);
        EXPECT_EQ(ok, c.status.has_value()) << c.head;
        EXPECT_EQ(response.status, c.status.value_or(0)) << c.head;
    }
}

// Base "/sync" is prefixed to the path, Host omits the port, and id and signature appear both in
// the query and as headers.
TEST(SignedGet, RequestTextByteForByte) {
    HttpEndpoint endpoint{"files.example", 8080, "/sync"};
    SyncConfig config;
    config.secret = "abc-defgh";
    config.hwid = "machine-1";
    const std::string sig = compute_signature("abc-defgh", "machine-1");
    EXPECT_EQ(build_signed_get(endpoint, "/manifest", config),
              "GET /sync/manifest?hwid=machine-1&sig=" + sig +
                  " HTTP/1.1\r\n"
                  "Host: files.example\r\n"
                  "X-Sync-HWID: machine-1\r\n"
                  "X-Sync-Signature: " +
                  sig + "\r\nConnection: close\r\n\r\n");
}

TEST(SignedGet, QuerySeparatorAndEncodingOfTheHardwareId) {
    SyncConfig config;
    config.secret = "s";
    config.hwid = "id with&ü";
    const std::string sig = compute_signature("s", config.hwid);
    const HttpEndpoint bare{"h", 80, ""};
    // '&' is used as the separator because "/x?a=1" already carries a query.
    const std::string with_query = build_signed_get(bare, "/x?a=1", config);
    EXPECT_EQ(with_query.substr(0, with_query.find("\r\n")),
              "GET /x?a=1&hwid=id%20with%26%C3%BC&sig=" + sig + " HTTP/1.1");
    const std::string plain = build_signed_get(bare, "/manifest", config);
    EXPECT_EQ(plain.rfind("GET /manifest?hwid=", 0), 0u);
    EXPECT_NE(plain.find("\r\nX-Sync-HWID: id with&\xc3\xbc\r\n"), std::string::npos);  // raw in the header
}

// The download's request: headers only (no query keys), and a Range line only when resuming.
TEST(FileRequest, RequestTextByteForByte) {
    // Unlike the signed GET, only path= goes in the query. "数据/a b+.bin" keeps its '/' but has its
    // UTF-8 bytes, the space (%20) and '+' (%2B) encoded.
    const HttpEndpoint endpoint{"files.example", 8080, "/sync"};
    SyncConfig config;
    config.secret = "abc-defgh";
    config.hwid = "machine 1";
    const std::string sig = compute_signature("abc-defgh", "machine 1");
    const std::string head = "GET /sync/file?path=%E6%95%B0%E6%8D%AE/a%20b%2B.bin HTTP/1.1\r\n"
                             "Host: files.example\r\n"
                             "X-Sync-HWID: machine 1\r\n"
                             "X-Sync-Signature: " + sig + "\r\n";
    EXPECT_EQ(build_file_request(endpoint, config, "数据/a b+.bin", 0), head + "Connection: close\r\n\r\n");
    // A non-zero offset adds an open-ended "Range: bytes=1000-" line just before Connection:
    // close.
    EXPECT_EQ(build_file_request(endpoint, config, "数据/a b+.bin", 1000),
              head + "Range: bytes=1000-\r\nConnection: close\r\n\r\n");
    // The largest 64-bit offset is written out in full decimal, with no truncation.
    EXPECT_NE(build_file_request(endpoint, config, "x", 18446744073709551615ull).find("Range: bytes=18446744073709551615-\r\n"),
              std::string::npos);
}

}  // namespace
