#pragma once
// One TCP connection to the data server with its read buffer. Owned by the pool or by one running request;
// destroying it closes the socket.

#include "engine/read_buffer.hpp"

#include <asio/ip/tcp.hpp>

namespace kelvane {

struct PooledConnection {
    explicit PooledConnection(asio::ip::tcp::socket s) : socket(std::move(s)) {}

    asio::ip::tcp::socket socket;
    ReadBuffer buffer;
};

}  // namespace kelvane
