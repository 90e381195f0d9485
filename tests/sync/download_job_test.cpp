// The request text of a download, without sockets.
#include "sync_core/download_job.hpp"

#include "sync_core/request_signature.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace sync_common;

// The download's request: headers only (no query keys), and a Range line only when resuming.
TEST(FileRequest, RequestTextByteForByte) {
    const HttpEndpoint endpoint{"files.example", 8080, "/sync"};
    SyncConfig config;
    config.secret = "abc-defgh";
    config.hwid = "machine 1";
    const std::string sig = compute_signature("abc-defgh", "machine 1");
    const std::string head =
        "GET /sync/file?path=%E6%95%B0%E6%8D%AE/a%20b%2B.bin HTTP/1.1\r\n"
        "Host: files.example\r\n"
        "X-Sync-HWID: machine 1\r\n"
        "X-Sync-Signature: " +
        sig + "\r\n";
    EXPECT_EQ(build_file_request(endpoint, config, "数据/a b+.bin", 0), head + "Connection: close\r\n\r\n");
    EXPECT_EQ(build_file_request(endpoint, config, "数据/a b+.bin", 1000),
              head + "Range: bytes=1000-\r\nConnection: close\r\n\r\n");
    EXPECT_NE(build_file_request(endpoint, config, "x", 18446744073709551615ull)
                  .find("Range: bytes=18446744073709551615-\r\n"),
              std::string::npos);
}

}  // namespace
