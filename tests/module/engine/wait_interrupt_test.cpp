// A blocking request that its caller gives up while it waits: abandoned like a cancelled one, on every kind of wait.
#include "engine/request_engine.hpp"
#include "scripted_server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace kelvane {
namespace {

using testing::ScriptedServer;
using testing::ServerConnection;

// Gives up at the `give_up_at`-th time it is asked (never with 0), counting every question.
class CountingInterrupt final : public WaitInterrupt {
public:
    explicit CountingInterrupt(int give_up_at) : give_up_at_(give_up_at) {}
    std::atomic<int> asked{0};

private:
    bool ask() override { return ++asked == give_up_at_; }
    int give_up_at_;
};

std::shared_ptr<ClientConfig> config_for(std::uint16_t port, std::optional<std::string> password = {}) {
    auto config = std::make_shared<ClientConfig>();
    config->pool = std::make_shared<PoolState>("127.0.0.1", password, port, std::nullopt);  // no time limit at all
    return config;
}

TEST(WaitInterrupt, AbandonsAReplyWaitWithoutRetryAndClosesTheConnection) {
    ScriptedServer server([&](ServerConnection& c) {
        server.record(c.read_request());
        c.wait_for_close();
        server.record("closed");
    });
    auto config = config_for(server.port());
    CountingInterrupt interrupt(3);
    const auto started = std::chrono::steady_clock::now();
    const RequestResult result = execute_request_blocking(*config, "x", &interrupt);
    EXPECT_FALSE(result.has_value());
    EXPECT_EQ(interrupt.asked.load(), 3);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20 * WaitInterrupt::kInterval);
    EXPECT_TRUE(config->pool->idle.empty());
    EXPECT_TRUE(config->pool->lock.try_lock());  // released
    config->pool->lock.unlock();
    for (int i = 0; i < 100 && server.received().size() < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(server.received(), (std::vector<std::string>{"x\r\n", "closed"}));
    EXPECT_EQ(server.accepted(), 1);
}

TEST(WaitInterrupt, AbandonsTheWaitForThePoolLockAndLeavesItsHolderAlone) {
    ScriptedServer server([](ServerConnection&) {});
    auto config = config_for(server.port());
    ASSERT_TRUE(config->pool->lock.try_lock());  // another request holds it
    CountingInterrupt interrupt(2);
    EXPECT_FALSE(execute_request_blocking(*config, "x", &interrupt).has_value());
    EXPECT_EQ(interrupt.asked.load(), 2);
    config->pool->lock.unlock();
    EXPECT_TRUE(config->pool->lock.try_lock());  // no waiter was left behind to take it
    config->pool->lock.unlock();
    EXPECT_EQ(server.accepted(), 0);
}

TEST(WaitInterrupt, AWaiterThatGivesUpAsThePermitArrivesPassesItOn) {
    PoolLock lock;
    ASSERT_TRUE(lock.try_lock());
    std::atomic<bool> released{false};
    class ReleaseThenGiveUp final : public WaitInterrupt {
    public:
        ReleaseThenGiveUp(PoolLock& l, std::atomic<bool>& r) : lock(l), released(r) {}
        PoolLock& lock;
        std::atomic<bool>& released;

    private:
        bool ask() override {
            lock.unlock();  // the permit goes to the waiter that is about to give up
            released = true;
            return true;
        }
    } interrupt(lock, released);
    EXPECT_FALSE(lock.lock_blocking(&interrupt));
    EXPECT_TRUE(released);
    EXPECT_TRUE(lock.try_lock());
    lock.unlock();
}

TEST(WaitInterrupt, AnInterruptThatNeverGivesUpChangesNothing) {
    CountingInterrupt interrupt(0);
    ScriptedServer server([&](ServerConnection& c) {
        c.read_request();
        // The reply comes once the waiting request has asked twice, however slowly a loaded machine runs it.
        for (int i = 0; i < 1000 && interrupt.asked < 2; ++i) std::this_thread::sleep_for(WaitInterrupt::kInterval / 4);
        c.send(ScriptedServer::reply("late"));
        c.wait_for_close();
    });
    auto config = config_for(server.port());
    RequestResult result = execute_request_blocking(*config, "x", &interrupt);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result.value(), "late");
    EXPECT_GE(interrupt.asked.load(), 2);
    EXPECT_EQ(config->pool->idle.size(), 1u);
}

}  // namespace
}  // namespace kelvane
