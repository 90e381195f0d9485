// The request text of the signed GET, without sockets.
#include "sync_core/http_client.hpp"

#include "sync_core/request_signature.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace sync_common;

// The endpoint's base "/sync" is put before the path, and the Host line names the host without
// port 8080. The hardware id and signature appear both in the query and as headers, and the
// request ends with Connection: close and a blank line.
TEST(SignedGet, RequestTextByteForByte) {
    HttpEndpoint endpoint{"files.example", 8080, "/sync"};
    SyncConfig config;
    config.secret = "abc-defgh";
    config.hwid = "machine-1";
    const std::string sig = compute_signature("abc-defgh", "machine-1");
    EXPECT_EQ(build_signed_get(endpoint, "/manifest", config), "GET /sync/manifest?hwid=machine-1&sig=" + sig +
                                                                   " HTTP/1.1\r\n"
                                                                   "Host: files.example\r\n"
                                                                   "X-Sync-HWID: machine-1\r\n"
                                                                   "X-Sync-Signature: " +
                                                                   sig + "\r\nConnection: close\r\n\r\n");
}

// A path that already holds '?' gets '&' before hwid. In the query the id is percent-encoded
// (space as %20, '&' as %26, ü as its UTF-8 bytes %C3%BC), while the header carries it raw.
TEST(SignedGet, QuerySeparatorAndEncodingOfTheHardwareId) {
    SyncConfig config;
    config.secret = "s";
    config.hwid = "id with&ü";
    const std::string sig = compute_signature("s", config.hwid);
    const HttpEndpoint bare{"h", 80, ""};
    const std::string with_query = build_signed_get(bare, "/x?a=1", config);
    EXPECT_EQ(with_query.substr(0, with_query.find("\r\n")),
              "GET /x?a=1&hwid=id%20with%26%C3%BC&sig=" + sig + " HTTP/1.1");
    const std::string plain = build_signed_get(bare, "/manifest", config);
    // rfind from position 0 can only match at the start, so this checks that a plain path is
    // followed by "?hwid=".
    EXPECT_EQ(plain.rfind("GET /manifest?hwid=", 0), 0u);
    EXPECT_NE(plain.find("\r\nX-Sync-HWID: id with&\xc3\xbc\r\n"), std::string::npos);  // raw in the header
}

}  // namespace
