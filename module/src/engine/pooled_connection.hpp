#pragma once
// One TCP connection to the data server with its read buffer. Owned by the pool or by one running request;
// destroying it closes the socket.
//
// Either driver may use any connection. The blocking driver works on the system's socket directly. The asynchronous
// driver needs the socket registered with its runtime; a registration lasts as long as the connection (Windows can
// never take a socket back from a completion port), so the connection keeps the runtime's I/O context alive with it
// and notices when that runtime has shut down: such a connection is closed rather than used again.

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
    // A connection that the asynchronous driver opened on `runtime`.
    PooledConnection(std::shared_ptr<asio::io_context> runtime, asio::ip::tcp::socket socket)
        : runtime_(std::move(runtime)), registered_(std::move(socket)) {}

    PooledConnection(const PooledConnection&) = delete;
    PooledConnection& operator=(const PooledConnection&) = delete;

    // The system's socket, for the blocking driver.
    NativeSocket native() noexcept;

    // The socket registered with `runtime`, registering it there on first use. Null when it belongs to another
    // runtime, or (with `error` set) when the runtime refused it.
    asio::ip::tcp::socket* socket_on(const std::shared_ptr<asio::io_context>& runtime, asio::error_code& error);

    // In a forked child, for a connection inherited from the parent: closes the child's copy of the socket (never a
    // shutdown: the parent's connection stays as it is), without a word to the runtime it is registered with, whose
    // I/O context the child shares with the parent. A registered connection is then left to the process's end.
    static void drop_inherited(std::unique_ptr<PooledConnection> connection) noexcept;

    // Registered with a runtime that has shut down: the connection must not be used again.
    bool runtime_gone() const noexcept { return runtime_ && runtime_->stopped(); }
    // Registered with another runtime than `runtime` (or with one that is gone).
    bool belongs_elsewhere(const asio::io_context* runtime) const noexcept {
        return runtime_ && (runtime_.get() != runtime || runtime_->stopped());
    }

    ReadBuffer buffer;

private:
    Socket plain_;                                    // until the connection is registered with a runtime
    std::shared_ptr<asio::io_context> runtime_;       // declared before `registered_`, so it outlives the socket
    std::optional<asio::ip::tcp::socket> registered_;
};

}  // namespace kelvane
