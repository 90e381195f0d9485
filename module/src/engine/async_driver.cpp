// The asynchronous driver of the request machine: a coroutine on one worker of the client's runtime, from the
// request's start to its end. A step with a time limit registers its deadline with the worker's deadline list, which
// cancels the step's pending socket operation when the limit expires first. The worker's context has this one thread
// (runtime.hpp), so an operation that completes at once resumes the coroutine on it, without waking anything.
#include "core/read_loop.hpp"
#include "engine/asio_error.hpp"
#include "engine/pool_side.hpp"
#include "engine/request_engine.hpp"
#include "engine/socket.hpp"
#include "engine/step_deadline.hpp"
#include "engine/step_outcomes.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <cstring>
#include <tuple>

namespace kelvane {

namespace {

const auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);
using TcpSocket = asio::ip::tcp::socket;

StepFailure io_failure(const asio::error_code& ec) { return StepFailure{false, io_error_from(ec)}; }
StepFailure time_out() { return StepFailure{true, {}}; }

// One operation on `socket`, started under the step's deadline.
template <class Operation>
auto guarded(StepDeadline& deadline, Operation operation) {
    auto token = use_tuple;
    return asio::async_initiate<decltype(token), typename Operation::signature>(
        [&deadline, operation](auto handler) mutable { deadline.start([&] { operation(std::move(handler)); }); },
        token);
}

struct ConnectOp {
    using signature = void(asio::error_code);
    TcpSocket& socket;
    asio::ip::tcp::endpoint endpoint;
    template <class Handler>
    void operator()(Handler&& handler) {
        socket.async_connect(endpoint, std::forward<Handler>(handler));
    }
};

struct WriteOp {
    using signature = void(asio::error_code, std::size_t);
    TcpSocket& socket;
    std::string_view bytes;
    template <class Handler>
    void operator()(Handler&& handler) {
        socket.async_write_some(asio::buffer(bytes.data(), bytes.size()), std::forward<Handler>(handler));
    }
};

struct ReadOp {
    using signature = void(asio::error_code, std::size_t);
    TcpSocket& socket;
    std::span<char> space;
    template <class Handler>
    void operator()(Handler&& handler) {
        socket.async_read_some(asio::buffer(space.data(), space.size()), std::forward<Handler>(handler));
    }
};

// Looks the host up through the same lookup as the blocking driver, so both paths agree on every name (the empty
// one included), then tries the addresses in order. One limit covers the lookup (which cannot be abandoned, but
// whose time counts) and every address tried.
asio::awaitable<StepResult<std::unique_ptr<PooledConnection>>> connect(std::shared_ptr<asio::io_context> context,
                                                                       const PoolState& pool, StepDeadline& deadline) {
    auto addresses = lookup_address(pool.host, pool.port);
    if (!addresses) co_return unexpected(std::move(addresses).error());
    StepFailure last{false, IoError::with_text(IoErrorKind::Other, kNoAddressText)};
    for (std::size_t i = 0; i < addresses.value().size(); ++i) {
        if (deadline.expired()) co_return unexpected(time_out());
        const SocketAddress& address = addresses.value()[i];
        asio::ip::tcp::endpoint endpoint;
        if (address.length > endpoint.capacity()) continue;
        std::memcpy(endpoint.data(), address.address, address.length);
        endpoint.resize(address.length);
        TcpSocket socket(*context);
        deadline.guard(&socket);
        auto [ec] = co_await guarded(deadline, ConnectOp{socket, endpoint});
        deadline.guard(nullptr);
        if (deadline.expired()) co_return unexpected(time_out());
        // Non-blocking, so that the blocking driver's waits stay bounded when it takes this connection later.
        if (!ec) socket.non_blocking(true, ec);
        if (!ec) co_return std::make_unique<PooledConnection>(context, std::move(socket));
        last = io_failure(ec);
    }
    co_return unexpected(std::move(last));
}

// The socket is non-blocking: a send that it takes at once (a request, normally) is made right here, and only one
// that would block waits through the runtime, which saves the completion its trip through the runtime's queue.
asio::awaitable<StepResult<Unit>> write_all(TcpSocket& socket, std::string_view bytes, StepDeadline& deadline) {
    while (!bytes.empty()) {
        asio::error_code ec;
        std::size_t n = 0;
        deadline.start([&] { n = socket.write_some(asio::buffer(bytes.data(), bytes.size()), ec); });
        if (ec == asio::error::would_block || ec == asio::error::try_again) {
            std::tie(ec, n) = co_await guarded(deadline, WriteOp{socket, bytes});
        }
        if (deadline.expired()) co_return unexpected(time_out());
        if (ec) co_return unexpected(io_failure(ec));
        if (auto failure = wrote(bytes, n)) co_return unexpected(std::move(*failure));
    }
    co_return Unit{};
}

template <class Reader>
asio::awaitable<StepResult<ReadStatus>> read(Reader& reader, TcpSocket& socket, ReadBuffer& buffer,
                                             StepDeadline& deadline) {
    ReadLoop<Reader> loop(reader, buffer);
    for (;;) {
        const ReadStatus status = loop.advance();
        if (status != ReadStatus::NeedMore) co_return status;
        auto [ec, n] = co_await guarded(deadline, ReadOp{socket, loop.space()});
        if (deadline.expired()) co_return unexpected(time_out());
        if (ec && ec != asio::error::eof) co_return unexpected(io_failure(ec));
        loop.arrived(ec ? 0 : n);
    }
}

asio::awaitable<void> sleep_for(std::chrono::nanoseconds delay) {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    co_await timer.async_wait(use_tuple);
}

}  // namespace

asio::awaitable<RequestResult> execute_request(std::shared_ptr<asio::io_context> context,
                                               std::shared_ptr<const ClientConfig> config, std::string message) {
    RequestMachine machine(request_settings(*config), message);
    message = {};
    PoolSide side(*config->pool, context.get());
    StepDeadlines& deadlines = StepDeadlines::of(*context);
    for (RequestAction action = machine.start();;) {
        if (auto next = side.carry_out(machine, action)) {
            action = *next;
            continue;
        }
        // The connection's socket on this worker, for the steps that use the connection.
        TcpSocket* socket = nullptr;
        if (action.step == RequestStep::WriteAuth || action.step == RequestStep::ReadAuth ||
            action.step == RequestStep::WriteRequest || action.step == RequestStep::ReadReply) {
            asio::error_code ec;
            socket = side.connection()->socket_on(context, ec);
            if (!socket) {
                // A socket that could not be moved to this worker or registered with it.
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
            StepDeadline deadline(deadlines, action.limit);
            auto connected = co_await connect(context, side.pool(), deadline);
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
            StepDeadline deadline(deadlines, action.limit);
            deadline.guard(socket);
            auto written = co_await write_all(*socket, action.bytes, deadline);
            action = written ? machine.done() : machine.failed(std::move(written).error());
            break;
        }
        case RequestStep::ReadAuth: {
            AuthReplyReader reader;
            StepDeadline deadline(deadlines, action.limit);
            deadline.guard(socket);
            auto io = co_await read(reader, *socket, side.connection()->buffer, deadline);
            action = after_auth_read(machine, reader, std::move(io));
            break;
        }
        case RequestStep::ReadReply: {
            ReplyReader reader;
            StepDeadline deadline(deadlines, action.limit);
            deadline.guard(socket);
            auto io = co_await read(reader, *socket, side.connection()->buffer, deadline);
            action = after_reply_read(machine, reader, std::move(io));
            break;
        }
        case RequestStep::Sleep:
            co_await sleep_for(action.delay);
            action = machine.done();
            break;
        case RequestStep::Finish: co_return machine.take_result();
        case RequestStep::TakeIdle:
        case RequestStep::UnlockPool:
        case RequestStep::ReturnToPool:
        case RequestStep::EmptyPool:
        case RequestStep::DropConnection: break;  // the pool's steps, carried out above
        }
    }
}

}  // namespace kelvane
