// The HTTP client against a real HTTP/1.1 server on 127.0.0.1 (tests/servers/http_test_server.py).
#include "server_process.hpp"
#include "sync_core/http_client.hpp"
#include "sync_core/request_signature.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace sync_common;
using namespace std::chrono_literals;

// Short limits so that the stalled-server cases end quickly; the defaults are far longer.
constexpr HttpTimeouts kTestTimeouts{2s, 300ms};

class HttpClient : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = std::make_unique<sync_test::ServerProcess>(KELVANE_SYNC_HTTP_SERVER); }
    static void TearDownTestSuite() { server.reset(); }

    HttpEndpoint endpoint(std::string base = "") const { return {"127.0.0.1", server->port(), std::move(base)}; }
    HttpResponse get(const std::string& path, const std::string& base = "") const {
        return http_get(endpoint(base), path, config, kTestTimeouts);
    }

    static std::unique_ptr<sync_test::ServerProcess> server;
    SyncConfig config = [] {
        SyncConfig c;
        c.secret = "abc-defgh";
        c.hwid = "hw id/1";
        return c;
    }();
};
std::unique_ptr<sync_test::ServerProcess> HttpClient::server;

TEST_F(HttpClient, ServerReceivesTheSignedRequestByteForByte) {
    const HttpResponse r = get("/manifest", "/echo");
    ASSERT_EQ(r.status, 200);
    // The echo route answers with the request it received; the head and this body came in one write.
    const HttpEndpoint ep = endpoint("/echo");
    EXPECT_EQ(r.body, build_signed_get(ep, "/manifest", config));
    EXPECT_NE(r.body.find("GET /echo/manifest?hwid=hw%20id/1&sig=" + compute_signature("abc-defgh", "hw id/1")),
              std::string::npos);
    EXPECT_NE(r.body.find("\r\nHost: 127.0.0.1\r\n"), std::string::npos);  // no port in the Host header
}

TEST_F(HttpClient, BodyIsReadUntilTheServerCloses) {
    const HttpResponse r = get("/big");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body, sync_test::pattern_bytes(300000));
}

TEST_F(HttpClient, NotFoundKeepsItsBody) {
    const HttpResponse r = get("/missing");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "no such file");
}

TEST_F(HttpClient, CloseRightAfterTheHeadGivesAnEmptyBody) {
    const HttpResponse r = get("/close-after-head");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "");
}

TEST_F(HttpClient, HeadArrivingByteByByteIsFound) {
    const HttpResponse r = get("/slow-head");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "body");
}

// Every way of not getting a usable response ends as status 0 with no body, within the time-outs.
TEST_F(HttpClient, FailuresGiveStatusZero) {
    for (const char* path : {"/stall-head", "/stall-body", "/huge-head", "/garbage"}) {
        const auto start = std::chrono::steady_clock::now();
        const HttpResponse r = get(path);
        EXPECT_EQ(r.status, 0) << path;
        EXPECT_EQ(r.body, "") << path;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << path;
    }
}

// A server that never falls silent for the idle limit but sends less than the floor rate fails the
// request all the same, in its head or in its body (small values here: the real floor is 1 KiB a minute).
TEST_F(HttpClient, TrickleBelowTheFloorRateGivesStatusZero) {
    HttpTimeouts floor = kTestTimeouts;
    floor.floor_bytes = 1024;
    floor.floor_window = 400ms;
    for (const char* path : {"/trickle-body", "/trickle-head"}) {
        const auto start = std::chrono::steady_clock::now();
        const HttpResponse r = http_get(endpoint(), path, config, floor);
        EXPECT_EQ(r.status, 0) << path;
        EXPECT_EQ(r.body, "") << path;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << path;
    }
    // A body that keeps above the floor is read whole.
    floor.floor_bytes = 1;
    EXPECT_EQ(http_get(endpoint(), "/big", config, floor).body, sync_test::pattern_bytes(300000));
}

// A body whose last bytes, or whose close, come after a slow window is complete, not a stall: the floor
// rate only ever fails a server that sends more.
TEST_F(HttpClient, SlowEndOfACompleteBodyIsNoStall) {
    HttpTimeouts floor = kTestTimeouts;
    floor.io = 2s;
    floor.floor_bytes = 1024;
    floor.floor_window = 200ms;
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"/slow-close", "small"},
        {"/slow-last-piece", "first last"},
    };
    for (const auto& [path, body] : cases) {
        const HttpResponse r = http_get(endpoint(), path, config, floor);
        EXPECT_EQ(r.status, 200) << path;
        EXPECT_EQ(r.body, body) << path;
    }
}

// A body past the caller's bound is neither kept nor read further.
TEST_F(HttpClient, BodyPastTheBoundIsRefused) {
    const HttpResponse over = http_get(endpoint(), "/big", config, kTestTimeouts, 299999);
    EXPECT_EQ(over.status, 0);
    EXPECT_TRUE(over.too_large);
    EXPECT_EQ(over.body, "");
    const HttpResponse at = http_get(endpoint(), "/big", config, kTestTimeouts, 300000);
    EXPECT_EQ(at.status, 200);
    EXPECT_FALSE(at.too_large);
    EXPECT_EQ(at.body.size(), 300000u);
}

TEST_F(HttpClient, PortsOutsideTcpsRangeReachNoServer) {
    for (const std::int32_t port : {0, -1, 65536, 65536 + server->port()})
        EXPECT_EQ(http_get({"127.0.0.1", port, ""}, "/big", config, kTestTimeouts).status, 0) << port;
}

TEST_F(HttpClient, NothingListeningGivesStatusZero) {
    // Port 1 on loopback has no listener on the machines the tests run on.
    const HttpEndpoint closed{"127.0.0.1", 1, ""};
    EXPECT_EQ(http_get(closed, "/manifest", config, kTestTimeouts).status, 0);
    const HttpEndpoint unresolvable{"no-such-host.invalid", 80, ""};
    EXPECT_EQ(http_get(unresolvable, "/manifest", config, kTestTimeouts).status, 0);
}

// What a download does: its own request text, the status, then the body as it arrives, the bytes that came with
// the head first.
TEST_F(HttpClient, ExchangeHandsTheStatusAndTheBodyToItsSink) {
    struct Recorder final : ResponseSink {
        std::vector<std::int32_t> statuses;
        std::string body;
        bool on_status(std::int32_t status) override {
            statuses.push_back(status);
            return true;
        }
        bool on_body(const char* data, std::size_t size) override {
            body.append(data, size);
            return true;
        }
    } sink;
    const ExchangeEnd end = http_exchange(endpoint(), "GET /missing HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
                                          sink, kTestTimeouts);
    EXPECT_EQ(end, ExchangeEnd::closed);
    EXPECT_EQ(sink.statuses, std::vector<std::int32_t>{404});
    EXPECT_EQ(sink.body, "no such file");  // arrived with the head
}

// A sink that refuses the status ends the exchange before the body.
TEST_F(HttpClient, ExchangeStopsWhenTheSinkSaysSo) {
    struct Refusing final : ResponseSink {
        bool body_seen = false;
        bool on_status(std::int32_t) override { return false; }
        bool on_body(const char*, std::size_t) override { return body_seen = true; }
    } sink;
    EXPECT_EQ(http_exchange(endpoint(), build_signed_get(endpoint(), "/big", config), sink, kTestTimeouts),
              ExchangeEnd::stopped);
    EXPECT_FALSE(sink.body_seen);
}

}  // namespace
