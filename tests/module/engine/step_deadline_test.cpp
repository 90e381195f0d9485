// The asynchronous driver's time limits: one deadline list per worker context, whose timer cancels the pending
// operation of a step whose limit has run out. Driven here with plain reads on loopback connections whose peer never
// writes, each step made, started and ended on the context's one worker, as the driver's coroutines are.
#include "engine/step_deadline.hpp"

#include "workers.hpp"

#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kelvane {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;

constexpr auto kBound = 10s;  // a broken deadline fails the test instead of hanging it

// Runs `work` on the context's worker and waits for it.
template <class Work>
void on_worker(asio::io_context& context, Work work) {
    std::promise<void> done;
    asio::post(context, [&] {
        work();
        done.set_value();
    });
    if (done.get_future().wait_for(kBound) != std::future_status::ready) ADD_FAILURE() << "the worker does not run";
}

// An I/O context with its one worker, as a runtime's, and connected pairs of sockets on it.
class Loopback {
public:
    Loopback() : acceptor_(*context, {asio::ip::address_v4::loopback(), 0}) {}

    void shut_down() { workers_.shut_down(); }

    // A client socket on the context and the server's end of its connection (a blocking socket of its own).
    struct Pair {
        std::unique_ptr<tcp::socket> client;
        std::unique_ptr<tcp::socket> server;
    };
    Pair connect() {
        Pair pair{std::make_unique<tcp::socket>(*context), std::make_unique<tcp::socket>(peer_context_)};
        pair.client->connect(acceptor_.local_endpoint());
        acceptor_.accept(*pair.server);
        return pair;
    }

private:
    testing::Workers workers_{1};

public:
    const std::shared_ptr<asio::io_context>& context = workers_.context;

private:
    asio::io_context peer_context_;
    tcp::acceptor acceptor_;
};

struct Outcome {
    bool expired = false;
    asio::error_code error;
    std::size_t bytes = 0;
};

// One guarded read, as the driver starts it; the deadline lives until the read has completed.
class GuardedRead {
public:
    GuardedRead(asio::io_context& context, tcp::socket& socket, Limit limit) : context_(context), socket_(socket) {
        on_worker(context_, [&] {
            deadline_ = std::make_shared<StepDeadline>(StepDeadlines::of(context_), limit);
            deadline_->guard(&socket_);
        });
    }
    // Once the worker has been joined, the deadline goes with the context on this thread.
    ~GuardedRead() {
        if (!context_.stopped()) on_worker(context_, [&] { deadline_.reset(); });
    }
    GuardedRead(const GuardedRead&) = delete;
    GuardedRead& operator=(const GuardedRead&) = delete;

    std::future<Outcome> start(std::function<void()> on_done = {}) {
        auto done = std::make_shared<std::promise<Outcome>>();
        auto result = done->get_future();
        auto buffer = std::make_shared<std::array<char, 16>>();
        on_worker(context_, [&] {
            deadline_->start([&] {
                socket_.async_read_some(asio::buffer(*buffer), [deadline = deadline_, done, buffer,
                                                                on_done](const asio::error_code& error, std::size_t n) {
                    if (on_done) on_done();
                    done->set_value({deadline->expired(), error, n});
                });
            });
        });
        return result;
    }

private:
    asio::io_context& context_;
    std::shared_ptr<StepDeadline> deadline_;
    tcp::socket& socket_;
};

Outcome await(std::future<Outcome>& outcome) {
    if (outcome.wait_for(kBound) != std::future_status::ready) {
        ADD_FAILURE() << "the operation outlived its deadline";
        return {};
    }
    return outcome.get();
}

TEST(StepDeadline, ExpiriesCancelPendingReadsEarliestDeadlineFirst) {
    Loopback loopback;
    // Started in this order; a deadline that comes after a later one must move the timer earlier.
    const std::vector<Limit> limits = {300ms, 60ms, 150ms, 60ms};
    std::vector<Loopback::Pair> pairs;
    std::vector<std::unique_ptr<GuardedRead>> reads;
    std::vector<std::future<Outcome>> outcomes;
    std::mutex mutex;
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < limits.size(); ++i) {
        pairs.push_back(loopback.connect());
        reads.push_back(std::make_unique<GuardedRead>(*loopback.context, *pairs.back().client, limits[i]));
        outcomes.push_back(reads.back()->start([&, i] {
            std::lock_guard lock(mutex);
            order.push_back(i);
        }));
    }
    for (auto& outcome : outcomes) {
        const Outcome o = await(outcome);
        EXPECT_TRUE(o.expired);
        EXPECT_EQ(o.error, asio::error::operation_aborted);
    }
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ((std::vector<std::size_t>{order[2], order[3]}), (std::vector<std::size_t>{2, 0}));
    EXPECT_TRUE((order[0] == 1 && order[1] == 3) || (order[0] == 3 && order[1] == 1));
}

TEST(StepDeadline, AReadThatEndsInTimeKeepsItsDataAndIsNotExpired) {
    Loopback loopback;
    auto pair = loopback.connect();
    auto outcome = GuardedRead(*loopback.context, *pair.client, 5s).start();
    asio::write(*pair.server, asio::buffer("x", 1));
    const Outcome o = await(outcome);
    EXPECT_FALSE(o.expired);
    EXPECT_FALSE(o.error);
    EXPECT_EQ(o.bytes, 1u);
}

// The limit ran out while no operation was pending: the next one on the step fails at once rather than waiting.
TEST(StepDeadline, AnOperationStartedAfterTheExpiryIsCancelledAtOnce) {
    Loopback loopback;
    auto pair = loopback.connect();
    GuardedRead read(*loopback.context, *pair.client, 40ms);
    auto first = read.start();
    ASSERT_TRUE(await(first).expired);
    auto second = read.start();
    const Outcome o = await(second);
    EXPECT_TRUE(o.expired);
    EXPECT_EQ(o.error, asio::error::operation_aborted);
}

TEST(StepDeadline, WithoutALimitNothingExpires) {
    Loopback loopback;
    auto pair = loopback.connect();
    GuardedRead read(*loopback.context, *pair.client, std::nullopt);
    auto outcome = read.start();
    asio::write(*pair.server, asio::buffer("yz", 2));
    const Outcome o = await(outcome);
    EXPECT_FALSE(o.expired);
    EXPECT_EQ(o.bytes, 2u);
}

// A runtime that shuts down while guarded reads wait drops them with their deadlines (the sanitizer builds check
// that nothing is touched after it is gone).
TEST(StepDeadline, ARuntimeMayShutDownWithStepsStillWaiting) {
    auto loopback = std::make_unique<Loopback>();
    auto pair = loopback->connect();
    auto other = loopback->connect();
    auto pending = GuardedRead(*loopback->context, *pair.client, 10s).start();
    auto soon = GuardedRead(*loopback->context, *other.client, 20ms).start();
    EXPECT_TRUE(await(soon).expired);
    loopback->shut_down();
    pair = {};
    other = {};
    loopback.reset();
    EXPECT_EQ(pending.wait_for(0s), std::future_status::ready);  // broken: the handler went with the runtime
}

}  // namespace
}  // namespace kelvane
