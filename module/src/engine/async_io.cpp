/*
 * Runs the connection steps (connect, write everything, read an auth reply, read a full reply) as
 * coroutines on an asio io_context. Each public step wraps a private unlimited coroutine in
 * within, which races it against a steady_timer and turns expiry into a failure whose first field,
 * timed_out, is true. SocketLease hands an existing pooled descriptor to asio for one request and
 * detaches it again without closing it, so the PooledConnection stays its owner. Reads go through
 * the connection's ReadBuffer into the reply readers, and a large reply may be read straight into
 * the reader's own space.
 */
#include "engine/async_io.hpp"

#include "core/reply_reader.hpp"
#include "engine/asio_error.hpp"

#include <asio/connect.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <sys/socket.h>

#include <cerrno>

namespace kelvane {

namespace {

using asio::experimental::awaitable_operators::operator||;
// as_tuple makes each awaited operation yield its error_code alongside its results instead of
// throwing, so every caller below checks ec itself.
constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

// A failure that comes from an asio error is never a timeout, so timed_out is false here.
StepFailure io_failure(const asio::error_code& ec) { return StepFailure{false, io_error_from(ec)}; }

// Runs `op` under `limit`: nullopt when the limit expired first (the operation is then cancelled).
template <class T>
asio::awaitable<std::optional<T>> within(asio::awaitable<T> op, Limit limit) {
    // With no limit there is no timer; the operation runs to completion and its result fills the
    // optional.
    if (!limit) co_return co_await std::move(op);
    asio::steady_timer timer(co_await asio::this_coro::executor, *limit);
    // The || operator starts both and cancels whichever is still running when the other completes;
    // index 0 of the variant is op's result, and any timer completion, even with an error, counts
    // as expiry.
    auto raced = co_await (std::move(op) || timer.async_wait(use_tuple));
    if (raced.index() == 0) co_return std::get<0>(std::move(raced));
    co_return std::nullopt;
}

asio::awaitable<StepResult<std::unique_ptr<PooledConnection>>> connect_unlimited(asio::io_context& context,
                                                                                 std::string host,
                                                                                 std::uint16_t port) {
    asio::ip::tcp::resolver resolver(context);
    // The port is resolved as a numeric service string, so 7000 is looked up as "7000".
    auto [resolve_ec, endpoints] = co_await resolver.async_resolve(host, std::to_string(port), use_tuple);
    if (resolve_ec) co_return unexpected(io_failure(resolve_ec));
    // An empty result without an error gets the same no-address failure the blocking connect
    // reports.
    if (endpoints.empty()) {
        co_return unexpected(StepFailure{false, IoError::with_text(IoErrorKind::Other, kNoAddressText)});
    }
    asio::ip::tcp::socket socket(context);
    // async_connect tries the endpoints in order until one connects; on failure connect_ec holds
    // the error.
    auto [connect_ec, endpoint] = co_await asio::async_connect(socket, endpoints, use_tuple);
    (void)endpoint;
    if (connect_ec) co_return unexpected(io_failure(connect_ec));
    asio::error_code release_ec;
    // release detaches the descriptor from the asio socket so its destructor at coroutine exit
    // does not close it; UniqueFd becomes the owner.
    UniqueFd fd(socket.release(release_ec));
    if (release_ec) co_return unexpected(io_failure(release_ec));
    co_return std::make_unique<PooledConnection>(std::move(fd));
}

asio::awaitable<StepResult<Unit>> write_unlimited(SocketLease& connection, std::string_view bytes) {
    while (!bytes.empty()) {
        auto [ec, n] = co_await connection.socket().async_write_some(asio::buffer(bytes.data(), bytes.size()),
                                                                   use_tuple);
        if (ec) co_return unexpected(io_failure(ec));
        // A zero-byte write with no error would leave bytes unchanged and loop forever, so it is
        // reported as WriteZero.
        if (n == 0) co_return unexpected(StepFailure{false, IoError::bare(IoErrorKind::WriteZero)});
        bytes.remove_prefix(n);
    }
    co_return Unit{};
}

asio::awaitable<StepResult<std::string>> auth_reply_unlimited(SocketLease& connection) {
    AuthReplyReader reader;
    bool eof = false;
    for (;;) {
        // Bytes already buffered from earlier reads are parsed before any new read, and eof tells
        // the reader the stream has ended.
        const ReadStatus s = reader.feed(connection.buffer(), eof);
        if (s == ReadStatus::Done) co_return reader.status();
        if (s == ReadStatus::Failed) co_return unexpected(StepFailure{false, reader.error()});
        auto space = connection.buffer().space();
        auto [ec, n] = co_await connection.socket().async_read_some(asio::buffer(space.data(), space.size()),
                                                                  use_tuple);
        // End of stream is not a failure here: the flag is set, n is committed, and the next feed
        // decides the outcome.
        if (ec == asio::error::eof) {
            eof = true;
        } else if (ec) {
            co_return unexpected(io_failure(ec));
        }
        connection.buffer().commit(n);
    }
}

asio::awaitable<Expected<std::string, ReplyFailure>> reply_unlimited(SocketLease& connection) {
    ReplyReader reader;
    bool eof = false;
    for (;;) {
        const ReadStatus s = reader.feed(connection.buffer(), eof);
        if (s == ReadStatus::Done) co_return reader.take_data();
        if (s == ReadStatus::Failed) co_return unexpected(ReplyFailure{false, reader.error()});
        const auto direct = reader.direct_space();
        // When the reader offers at least a full buffer's capacity, the read lands there directly
        // instead of being copied through the ReadBuffer.
        const bool use_direct = direct.size() >= ReadBuffer::kCapacity;
        const auto into = use_direct ? direct : connection.buffer().space();
        auto [ec, n] = co_await connection.socket().async_read_some(asio::buffer(into.data(), into.size()), use_tuple);
        if (ec == asio::error::eof) {
            eof = true;
        } else if (ec) {
            // Socket errors on the reply read go through classify_io_error, unlike the plain step
            // failures of the other reads.
            co_return unexpected(ReplyFailure{false, classify_io_error(io_error_from(ec))});
        }
        if (use_direct) {
            reader.commit_direct(n);
        } else {
            connection.buffer().commit(n);
        }
    }
}

}  // namespace

// getsockname learns the descriptor's address family so assign is given the matching v4 or v6
// protocol.
SocketLease::SocketLease(asio::io_context& context, PooledConnection& connection)
    : connection_(connection), socket_(context) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(connection.socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // On failure socket_ stays closed and error_ keeps errno; callers must check error()
        // before using the lease.
        error_ = asio::error_code(errno, asio::system_category());
        return;
    }
    socket_.assign(address.ss_family == AF_INET6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4(),
                   connection.socket.get(), error_);
}

SocketLease::~SocketLease() {
    // A socket that never got assigned has no descriptor to detach.
    if (!socket_.is_open()) return;
    asio::error_code ignored;
    (void)socket_.release(ignored);  // the pooled connection keeps the descriptor
}

asio::awaitable<StepResult<std::unique_ptr<PooledConnection>>> connect_async(asio::io_context& context,
                                                                             const std::string& host,
                                                                             std::uint16_t port, Limit limit) {
    // connect_unlimited takes host by value, so the coroutine frame holds its own copy across
    // suspensions.
    auto done = co_await within(connect_unlimited(context, host, port), limit);
    if (!done) co_return unexpected(StepFailure{true, {}});
    co_return std::move(*done);
}

asio::awaitable<StepResult<Unit>> write_all_async(SocketLease& connection, std::string_view bytes, Limit limit) {
    auto done = co_await within(write_unlimited(connection, bytes), limit);
    if (!done) co_return unexpected(StepFailure{true, {}});
    co_return std::move(*done);
}

asio::awaitable<StepResult<std::string>> read_auth_reply_async(SocketLease& connection, Limit limit) {
    auto done = co_await within(auth_reply_unlimited(connection), limit);
    if (!done) co_return unexpected(StepFailure{true, {}});
    co_return std::move(*done);
}

asio::awaitable<Expected<std::string, ReplyFailure>> read_reply_async(SocketLease& connection, Limit limit) {
    auto done = co_await within(reply_unlimited(connection), limit);
    // As with the step failures, a first field of true marks a timeout and the error is left
    // empty.
    if (!done) co_return unexpected(ReplyFailure{true, {}});
    co_return std::move(*done);
}

}  // namespace kelvane
