#pragma once
// One TCP connection to the data server with its read buffer. Owned by the pool or by one running request;
// destroying it closes the socket.
//
// Either driver may use any connection. The blocking driver works on the system's socket directly. The asynchronous
// driver needs the socket registered with the I/O context of the runtime worker that runs the request; the
// connection keeps that context alive with it and notices when its runtime has shut down: such a connection is
// closed rather than used again. A request on another worker takes the idle socket back from the old context and
// registers it with its own (Windows can since 8.1, which every supported CPython needs; where it cannot, the
// connection is closed instead).

#include "core/read_buffer.hpp"
#include "engine/socket.hpp"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <memory>
#include <optional>

namespace kelvane {

class PooledConnection {
public:
    // A connection that the blocking driver opened.
    explicit PooledConnection(Socket socket) : plain_(std::move(socket)) {}
    // A connection that the asynchronous driver opened on `context`.
    PooledConnection(std::shared_ptr<asio::io_context> context, asio::ip::tcp::socket socket)
        : context_(std::move(context)), registered_(std::move(socket)) {}

    PooledConnection(const PooledConnection&) = delete;
    PooledConnection& operator=(const PooledConnection&) = delete;

    // The system's socket, for the blocking driver.
    NativeSocket native() noexcept;

    // For an idle connection that a request on the worker with `context` takes: takes the socket back from the
    // other worker's context it is registered with, if any. False when the system cannot (Windows before 8.1, and
    // Wine), and the connection cannot serve there.
    bool free_for(const asio::io_context* context) noexcept;

    // The socket registered with `context` (a runtime worker's), registering it there on first use. Null when it
    // is registered elsewhere or its runtime is gone, or (with `error` set) when the context refused it.
    asio::ip::tcp::socket* socket_on(const std::shared_ptr<asio::io_context>& context, asio::error_code& error);

    // In a forked child, for a connection inherited from the parent: closes the child's copy of the socket (never a
    // shutdown: the parent's connection stays as it is), without a word to the runtime it is registered with, whose
    // I/O context the child shares with the parent. A registered connection is then left to the process's end.
    static void drop_inherited(std::unique_ptr<PooledConnection> connection) noexcept;

    // Registered with a runtime that has shut down: the connection must not be used again.
    bool runtime_gone() const noexcept { return context_ && context_->stopped(); }

    ReadBuffer buffer;

private:
    Socket plain_;                               // until the connection is registered with a runtime
    std::shared_ptr<asio::io_context> context_;  // declared before `registered_`, so it outlives the socket
    std::optional<asio::ip::tcp::socket> registered_;
};

}  // namespace kelvane
