#include "engine/request_engine.hpp"

#include "os_error_text.hpp"
#include "scripted_server.hpp"
#include "workers.hpp"

#include <asio/co_spawn.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <ostream>
#include <thread>

namespace kelvane {
namespace {

using testing::ScriptedServer;
using testing::ServerConnection;
using testing::Workers;

enum class Driver { Blocking, Async };

[[maybe_unused]] const char* driver_name(Driver driver) { return driver == Driver::Blocking ? "Blocking" : "Async"; }
[[maybe_unused]] void PrintTo(Driver driver, std::ostream* os) { *os << driver_name(driver); }

// Runs one request on the asynchronous driver, on the context's one thread as on a runtime worker; an exception that
// escapes the engine is rethrown here, never taken for an empty success.
RequestResult run_async(const std::shared_ptr<asio::io_context>& context, std::shared_ptr<const ClientConfig> config,
                        std::string message) {
    std::promise<RequestResult> done;
    asio::co_spawn(*context, execute_request(context, std::move(config), std::move(message)),
                   [&done](std::exception_ptr error, RequestResult result) {
                       if (error) return done.set_exception(error);
                       done.set_value(std::move(result));
                   });
    return done.get_future().get();
}

std::shared_ptr<ClientConfig> config_for(std::uint16_t port, std::optional<std::string> password = {},
                                         std::optional<std::chrono::seconds> timeout = std::chrono::seconds(5)) {
    auto config = std::make_shared<ClientConfig>();
    config->pool = std::make_shared<PoolState>("127.0.0.1", password, port, timeout);
    config->retry.backoff_base = 0.001;  // keeps retry tests short; the formula itself is tested apart
    return config;
}

class EngineTest : public ::testing::TestWithParam<Driver> {
protected:
    RequestResult run(std::shared_ptr<const ClientConfig> config, std::string message) {
        if (GetParam() == Driver::Blocking) return execute_request_blocking(*config, std::move(message));
        return run_async(workers_.context, std::move(config), std::move(message));
    }

    Workers workers_{1};  // one thread per context, as a runtime's worker
};

void expect_error(const RequestResult& result, ErrorKind kind, const std::string& message) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(const_cast<RequestResult&>(result).error().kind, kind);
    EXPECT_EQ(const_cast<RequestResult&>(result).error().message, message);
}

// Answers every request with the request's own bytes, recording them.
void echo_forever(ScriptedServer& server, ServerConnection& c) {
    for (;;) {
        std::string request = c.read_request();
        if (request.empty()) return;
        server.record(request);
        c.send(ScriptedServer::reply(request.substr(0, request.size() - 2)));
    }
}

// A server that echoes every request.
class EchoServer : public ScriptedServer {
public:
    EchoServer() : ScriptedServer([this](ServerConnection& c) { echo_forever(*this, c); }) {}
};

TEST_P(EngineTest, SendsMessageWithCrLfAndReusesTheConnection) {
    EchoServer server;
    auto config = config_for(server.port());
    for (const std::string message : {"hello", "", "again"}) {
        auto result = run(config, message);
        ASSERT_TRUE(result.has_value()) << result.error().message;
        EXPECT_EQ(result.value(), message);
    }
    EXPECT_EQ(server.accepted(), 1);
    EXPECT_EQ(server.received(), (std::vector<std::string>{"hello\r\n", "\r\n", "again\r\n"}));
    EXPECT_EQ(config->pool->idle.size(), 1u);
}

TEST_P(EngineTest, AuthenticatesNewConnectionsOnce) {
    ScriptedServer* self = nullptr;
    ScriptedServer server([&](ServerConnection& c) {
        self->record(c.read_auth());
        c.send("+\n ok \r\n\r\n");
        echo_forever(*self, c);
    });
    self = &server;
    auto config = config_for(server.port(), "s\xC3\xA9");
    ASSERT_TRUE(run(config, "a").has_value());
    ASSERT_TRUE(run(config, "b").has_value());
    EXPECT_EQ(server.received(), (std::vector<std::string>{"4\nauth\n3\ns\xC3\xA9\n\n", "a\r\n", "b\r\n"}));
}

TEST_P(EngineTest, IdleConnectionsAreTakenLastInFirstOut) {
    // Two requests in flight at once need two connections; the server answers once both have arrived.
    std::promise<void> both;
    auto both_future = both.get_future().share();
    std::atomic<int> arrived{0};
    std::mutex ports_mutex;
    std::vector<std::uint16_t> served_by;
    ScriptedServer server([&](ServerConnection& c) {
        for (;;) {
            const std::string request = c.read_request();
            if (request.empty()) return;
            if (++arrived == 2) both.set_value();
            if (arrived <= 2) both_future.wait_for(std::chrono::seconds(10));
            {
                std::lock_guard lock(ports_mutex);
                served_by.push_back(c.peer_port());
            }
            c.send(ScriptedServer::reply("r"));
        }
    });
    auto config = config_for(server.port());
    auto first = std::async(std::launch::async, [&] { return run(config, "1"); });
    auto second = std::async(std::launch::async, [&] { return run(config, "2"); });
    ASSERT_TRUE(first.get().has_value());
    ASSERT_TRUE(second.get().has_value());
    ASSERT_EQ(config->pool->idle.size(), 2u);
    const auto newest = testing::local_port(config->pool->idle.back()->native());
    ASSERT_TRUE(run(config, "3").has_value());
    EXPECT_EQ(server.accepted(), 2);
    std::lock_guard lock(ports_mutex);
    EXPECT_EQ(served_by.back(), newest);
}

TEST_P(EngineTest, StaleIdleConnectionIsRetriedOnANewOne) {
    ScriptedServer* self = nullptr;
    ScriptedServer server([&](ServerConnection& c) {
        const std::string request = c.read_request();
        self->record(request);
        c.send(ScriptedServer::reply("done"));  // then the server closes the connection
    });
    self = &server;
    auto config = config_for(server.port());
    ASSERT_TRUE(run(config, "one").has_value());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the close arrive
    auto second = run(config, "two");
    ASSERT_TRUE(second.has_value()) << second.error().message;
    EXPECT_EQ(server.accepted(), 2);
    // The failed attempt read the end of the stream; the message went out again on the new connection.
    EXPECT_EQ(server.received(), (std::vector<std::string>{"one\r\n", "two\r\n"}));
}

// An empty host is looked up like any other name, by the one lookup both drivers share.
TEST(EngineHosts, EmptyHostFailsTheSameWayOnBothDrivers) {
    Workers workers(1);
    auto config = std::make_shared<ClientConfig>();
    config->pool = std::make_shared<PoolState>("", std::nullopt, testing::unused_port(), std::chrono::seconds(5));
    config->retry.max_retries = 0;
    auto blocking = execute_request_blocking(*config, "x");
    auto async = run_async(workers.context, config, "x");
    ASSERT_FALSE(blocking.has_value());
    ASSERT_FALSE(async.has_value());
    EXPECT_EQ(blocking.error().kind, ErrorKind::Connection);
    EXPECT_TRUE(blocking.error().message.starts_with("Connect error: ")) << blocking.error().message;
    EXPECT_EQ(async.error().kind, blocking.error().kind);
    EXPECT_EQ(async.error().message, blocking.error().message);
}

TEST_P(EngineTest, UnreachableServerFailsAfterFourAttempts) {
    auto config = config_for(testing::unused_port());
    auto result = run(config, "x");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ErrorKind::Connection);
    EXPECT_TRUE(testing::is_os_error_message(result.error().message, "Connect error: ", testing::kConnectionRefusedCode,
                                             "Connection refused"));
}

TEST_P(EngineTest, WrongPasswordIsRefusedOnEveryAttempt) {
    ScriptedServer server([&](ServerConnection& c) {
        c.read_auth();
        c.send("+\nbad password\n\n");
        c.wait_for_close();
    });
    auto config = config_for(server.port(), "wrong");
    expect_error(run(config, "x"), ErrorKind::Authentication, "Auth failed: bad password");
    EXPECT_EQ(server.accepted(), 4);
    EXPECT_TRUE(config->pool->idle.empty());
}

TEST_P(EngineTest, NoauthReplyBecomesAConnectionErrorWithThePrefix) {
    ScriptedServer server([&](ServerConnection& c) {
        while (!c.read_request().empty()) c.send("+\nnoauth\n\n");
    });
    auto config = config_for(server.port());
    expect_error(run(config, "x"), ErrorKind::Connection, "AuthenticationError: Authentication required");
    EXPECT_EQ(server.accepted(), 4);  // the pool is emptied after every failed read
}

TEST_P(EngineTest, ReadTimeLimitAgainstAStallingServer) {
    ScriptedServer server([&](ServerConnection& c) {
        c.read_request();
        c.wait_for_close();
    });
    auto config = config_for(server.port(), std::nullopt, std::chrono::seconds(1));
    config->retry.max_retries = 0;
    const auto started = std::chrono::steady_clock::now();
    expect_error(run(config, "x"), ErrorKind::Timeout, "Read timeout");
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(990));
}

TEST_P(EngineTest, AuthReadTimeLimit) {
    ScriptedServer server([&](ServerConnection& c) {
        c.read_auth();
        c.wait_for_close();
    });
    auto config = config_for(server.port(), "pw", std::chrono::seconds(1));
    config->retry.max_retries = 0;
    expect_error(run(config, "x"), ErrorKind::Timeout, "Auth read timeout");
}

TEST_P(EngineTest, HugeDeclaredLengthFailsWithoutEndingTheProcess) {
    ScriptedServer server([&](ServerConnection& c) {
        c.read_request();
        c.send("+\nok\n18446744073709551615\nabc");
        c.wait_for_close();
    });
    auto config = config_for(server.port());
    config->retry.max_retries = 0;
    expect_error(run(config, "x"), ErrorKind::Connection,
                 "ConnectionError: Declared data length too large for this platform");
}

TEST_P(EngineTest, ClosePoolLeavesTheClientUsable) {
    EchoServer server;
    auto config = config_for(server.port());
    close_pool_blocking(*config->pool);  // empty pool: nothing to do
    ASSERT_TRUE(run(config, "a").has_value());
    close_pool_blocking(*config->pool);
    EXPECT_TRUE(config->pool->idle.empty());
    ASSERT_TRUE(run(config, "b").has_value());
    EXPECT_EQ(server.accepted(), 2);
}

TEST_P(EngineTest, ManyConcurrentRequestsShareThePool) {
    EchoServer server;
    auto config = config_for(server.port());
    std::vector<std::future<RequestResult>> results;
    for (int i = 0; i < 24; ++i) {
        results.push_back(std::async(std::launch::async, [&, i] { return run(config, "m" + std::to_string(i)); }));
    }
    for (int i = 0; i < 24; ++i) {
        auto r = results[static_cast<std::size_t>(i)].get();
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r.value(), "m" + std::to_string(i));
    }
    EXPECT_LE(config->pool->idle.size(), 24u);
    EXPECT_EQ(static_cast<std::size_t>(server.accepted()), config->pool->idle.size());
}

INSTANTIATE_TEST_SUITE_P(Drivers, EngineTest, ::testing::Values(Driver::Blocking, Driver::Async),
                         [](const auto& param_info) { return driver_name(param_info.param); });

// Blocking and asynchronous requests of one client meet in the same pool and lock.
TEST(EngineMixed, BlockingAndAsyncRequestsShareConnections) {
    Workers workers(1);
    EchoServer server;
    auto config = config_for(server.port());
    for (int round = 0; round < 50; ++round) {
        auto async = std::async(std::launch::async, [&] { return run_async(workers.context, config, "a"); });
        auto blocking = execute_request_blocking(*config, "b");
        ASSERT_TRUE(blocking.has_value());
        ASSERT_TRUE(async.get().has_value());
    }
    EXPECT_LE(server.accepted(), 2);
}

// Whether this system can take a socket back from the I/O context it was registered with (Wine cannot).
bool sockets_can_move() {
    asio::io_context context;
    asio::ip::tcp::socket socket(context);
    asio::error_code error;
    socket.open(asio::ip::tcp::v4(), error);
    if (error) return false;
    const auto handle = socket.release(error);
    if (error) return false;
    asio::ip::tcp::socket(context, asio::ip::tcp::v4(), handle);  // closes it
    return true;
}

// Each runtime worker runs an I/O context of its own; an idle connection taken by a request on another worker than
// the one it was registered with moves there, so the pool stays one pool for all of them. Where sockets cannot move,
// such a connection is closed and a new one opened, and every request still gets its own reply.
TEST(EngineMixed, AConnectionMovesToTheWorkerOfTheRequestThatTakesIt) {
    const bool can_move = sockets_can_move();
    Workers first(1);
    Workers second(1);
    EchoServer server;
    auto config = config_for(server.port());
    for (int round = 0; round < 20; ++round) {
        const std::string message = "round " + std::to_string(round);
        auto result = run_async(round % 2 == 0 ? first.context : second.context, config, message);
        ASSERT_TRUE(result.has_value()) << result.error().message;
        EXPECT_EQ(result.value(), message);
    }
    if (can_move) {
        EXPECT_EQ(server.accepted(), 1);
    }

    // Both workers at once, each taking what the other returned: every reply reaches its own request.
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (Workers* workers : {&first, &second}) {
        threads.emplace_back([&, workers] {
            for (int i = 0; i < 200; ++i) {
                const std::string message = std::to_string(i) + (workers == &first ? " first" : " second");
                auto result = run_async(workers->context, config, message);
                if (!result.has_value() || result.value() != message) ++wrong;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    if (can_move) {
        EXPECT_LE(server.accepted(), 2);
    }
}

// A connection stays registered with the runtime that first used it. Once that runtime has shut down, the pool
// closes the connection instead of using it again, on either driver; a connection of a live runtime serves both.
TEST(EngineMixed, ConnectionsOfARuntimeThatIsGoneAreClosedNotReused) {
    EchoServer server;
    auto config = config_for(server.port());

    for (Driver next : {Driver::Blocking, Driver::Async}) {
        SCOPED_TRACE(driver_name(next));
        const int accepted_before = server.accepted();
        {
            Workers gone(1);
            ASSERT_TRUE(run_async(gone.context, config, "first").has_value());
            ASSERT_TRUE(execute_request_blocking(*config, "same runtime, still running").has_value());
        }
        ASSERT_EQ(config->pool->idle.size(), 1u);
        Workers live(1);
        const auto result = next == Driver::Blocking ? execute_request_blocking(*config, "after")
                                                     : run_async(live.context, config, "after");
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(server.accepted(), accepted_before + 2);
        close_pool_blocking(*config->pool);
    }
}

}  // namespace
}  // namespace kelvane
