#pragma once
// The connection steps as coroutines on the client's runtime, each raced against its time limit.

#include "core/deadline.hpp"
#include "engine/pooled_connection.hpp"
#include "core/step_failure.hpp"

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace kelvane {

using Limit = std::optional<Clock::duration>;

// A pooled connection's socket lent to the runtime for one request, and given back (still open) at the end.
class SocketLease {
public:
    SocketLease(asio::io_context& context, PooledConnection& connection);
    ~SocketLease();
    SocketLease(const SocketLease&) = delete;
    SocketLease& operator=(const SocketLease&) = delete;

    // Set when the runtime could not take the socket; the lease is then unusable.
    const asio::error_code& error() const noexcept { return error_; }
    asio::ip::tcp::socket& socket() noexcept { return socket_; }
    ReadBuffer& buffer() noexcept { return connection_.buffer; }

private:
    PooledConnection& connection_;
    asio::ip::tcp::socket socket_;
    asio::error_code error_;
};

asio::awaitable<StepResult<std::unique_ptr<PooledConnection>>> connect_async(asio::io_context& context,
                                                                             const std::string& host,
                                                                             std::uint16_t port, Limit limit);
asio::awaitable<StepResult<Unit>> write_all_async(SocketLease& connection, std::string_view bytes, Limit limit);
asio::awaitable<StepResult<std::string>> read_auth_reply_async(SocketLease& connection, Limit limit);
asio::awaitable<Expected<std::string, ReplyFailure>> read_reply_async(SocketLease& connection, Limit limit);

}  // namespace kelvane
