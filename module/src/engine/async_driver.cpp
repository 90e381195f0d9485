// The asynchronous driver of the request machine: a coroutine on the client's runtime, each network step raced
// against its time limit (`op || timer`), which abandons the step when the limit expires first.
#include "core/read_loop.hpp"
#include "engine/asio_error.hpp"
#include "engine/request_engine.hpp"
#include "engine/request_steps.hpp"
#include "engine/socket.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <cstring>

namespace kelvane {

namespace {

using asio::experimental::awaitable_operators::operator||;
constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);
using TcpSocket = asio::ip::tcp::socket;

StepFailure io_failure(const asio::error_code& ec) { return StepFailure{false, io_error_from(ec)}; }

// Runs `op` under `limit`; a time-out when the limit expired first (the operation is then cancelled).
template <class T>
asio::awaitable<StepResult<T>> within(asio::awaitable<StepResult<T>> op, Limit limit) {
    if (!limit) co_return co_await std::move(op);
    asio::steady_timer timer(co_await asio::this_coro::executor, *limit);
    auto raced = co_await (std::move(op) || timer.async_wait(use_tuple));
    if (raced.index() == 0) co_return std::get<0>(std::move(raced));
    co_return unexpected(StepFailure{true, {}});
}

// Looks the host up through the same lookup as the blocking driver, so both paths agree on every name (the empty
// one included), then tries the addresses in order.
asio::awaitable<StepResult<std::unique_ptr<PooledConnection>>> connect(std::shared_ptr<asio::io_context> runtime,
                                                                       const PoolState& pool) {
    auto addresses = lookup_address(pool.host, pool.port);
    if (!addresses) co_return unexpected(std::move(addresses).error());
    StepFailure last{false, IoError::with_text(IoErrorKind::Other, kNoAddressText)};
    for (std::size_t i = 0; i < addresses.value().size(); ++i) {
        const SocketAddress& address = addresses.value()[i];
        asio::ip::tcp::endpoint endpoint;
        if (address.length > endpoint.capacity()) continue;
        std::memcpy(endpoint.data(), address.address, address.length);
        endpoint.resize(address.length);
        TcpSocket socket(*runtime);
        auto [ec] = co_await socket.async_connect(endpoint, use_tuple);
        // Non-blocking, so that the blocking driver's waits stay bounded when it takes this connection later.
        if (!ec) socket.non_blocking(true, ec);
        if (!ec) co_return std::make_unique<PooledConnection>(runtime, std::move(socket));
        last = io_failure(ec);
    }
    co_return unexpected(std::move(last));
}

asio::awaitable<StepResult<Unit>> write_all(TcpSocket& socket, std::string_view bytes) {
    while (!bytes.empty()) {
        auto [ec, n] = co_await socket.async_write_some(asio::buffer(bytes.data(), bytes.size()), use_tuple);
        if (ec) co_return unexpected(io_failure(ec));
        if (auto failure = wrote(bytes, n)) co_return unexpected(std::move(*failure));
    }
    co_return Unit{};
}

template <class Reader>
asio::awaitable<StepResult<ReadStatus>> read(Reader& reader, TcpSocket& socket, ReadBuffer& buffer) {
    ReadLoop<Reader> loop(reader, buffer);
    for (;;) {
        const ReadStatus status = loop.advance();
        if (status != ReadStatus::NeedMore) co_return status;
        const auto space = loop.space();
        auto [ec, n] = co_await socket.async_read_some(asio::buffer(space.data(), space.size()), use_tuple);
        if (ec && ec != asio::error::eof) co_return unexpected(io_failure(ec));
        loop.arrived(ec ? 0 : n);
    }
}

asio::awaitable<void> sleep_for(std::chrono::nanoseconds delay) {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    co_await timer.async_wait(use_tuple);
}

}  // namespace

asio::awaitable<RequestResult> execute_request(std::shared_ptr<asio::io_context> runtime,
                                               std::shared_ptr<const ClientConfig> config, std::string message) {
    RequestMachine machine(request_settings(*config), message);
    message = {};
    PoolSide side(*config->pool, runtime.get());
    for (RequestAction action = machine.start();;) {
        if (auto next = side.carry_out(machine, action)) {
            action = *next;
            continue;
        }
        // The connection's socket on this runtime, for the steps that use the connection.
        TcpSocket* socket = nullptr;
        if (action.step == RequestStep::WriteAuth || action.step == RequestStep::ReadAuth ||
            action.step == RequestStep::WriteRequest || action.step == RequestStep::ReadReply) {
            asio::error_code ec;
            socket = side.connection()->socket_on(runtime, ec);
            if (!socket) {
                // Taking connections of this runtime only, this is a socket the runtime could not register.
                if (!ec) ec = asio::error::bad_descriptor;
                action = action.step == RequestStep::ReadReply
                             ? machine.reply_failed(ReplyFailure{false, classify_io_error(io_error_from(ec))})
                             : machine.failed(io_failure(ec));
                continue;
            }
        }
        switch (action.step) {
        case RequestStep::LockPool:
            co_await side.pool().lock.lock_async();
            side.locked();
            action = machine.done();
            break;
        case RequestStep::Connect: {
            auto connected = co_await within(connect(runtime, side.pool()), action.limit);
            if (!connected) {
                action = machine.failed(std::move(connected).error());
                break;
            }
            side.connection() = std::move(connected).value();
            action = machine.done();
            break;
        }
        case RequestStep::WriteAuth:
        case RequestStep::WriteRequest: {
            auto written = co_await within(write_all(*socket, action.bytes), action.limit);
            action = written ? machine.done() : machine.failed(std::move(written).error());
            break;
        }
        case RequestStep::ReadAuth: {
            AuthReplyReader reader;
            auto io = co_await within(read(reader, *socket, side.connection()->buffer), action.limit);
            action = after_auth_read(machine, reader, std::move(io));
            break;
        }
        case RequestStep::ReadReply: {
            ReplyReader reader;
            auto io = co_await within(read(reader, *socket, side.connection()->buffer), action.limit);
            action = after_reply_read(machine, reader, std::move(io));
            break;
        }
        case RequestStep::Sleep:
            co_await sleep_for(action.delay);
            action = machine.done();
            break;
        case RequestStep::Finish: co_return machine.take_result();
        default: break;  // the pool's steps, carried out above
        }
    }
}

asio::awaitable<void> close_pool(std::shared_ptr<PoolState> pool) {
    std::vector<std::unique_ptr<PooledConnection>> doomed;
    co_await pool->lock.lock_async();
    {
        PoolLockGuard guard(pool->lock);
        doomed = take_all_idle_locked(*pool);
    }
}

}  // namespace kelvane
