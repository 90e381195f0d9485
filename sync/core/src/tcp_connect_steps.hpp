#pragma once
// The steps of connect_tcp that differ from one system to another, below its one resolve-and-connect loop
// (tcp_connect.cpp); posix_sockets.cpp and win32_sockets.cpp implement them. The resolver's types and
// functions come from the system's headers, included here for the loop.

#include "sync_core/platform.hpp"

#ifdef _WIN32
#include "sync_core/windows_headers.hpp"

#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

#include <chrono>

namespace sync_common::platform {

// A stream socket for `address`, in non-blocking mode so that its connect can be bounded in time; invalid
// when the system gives none.
Socket open_stream_socket(const addrinfo& address);

// The receive buffer and the limit on each send and receive that `options` ask for; a setting the
// system refuses is left as it was.
void apply_socket_options(const Socket& socket, const ConnectOptions& options);

// Connects to `address` within `limit`, then returns the socket to blocking mode; false when either fails.
bool connect_within(const Socket& socket, const addrinfo& address, std::chrono::milliseconds limit);

}  // namespace sync_common::platform
