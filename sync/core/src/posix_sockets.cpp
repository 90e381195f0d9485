// POSIX sockets of the platform layer: BSD sockets, their steps of connect_tcp (tcp_connect.cpp), and sends
// and receives; connect, send and receive each have a time limit.

#include "sync_core/platform.hpp"
#include "tcp_connect_steps.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

namespace sync_common::platform {

namespace {

int as_fd(NativeSocket handle) { return static_cast<int>(handle); }

timeval to_timeval(std::chrono::milliseconds ms) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
    return tv;
}

int to_poll_timeout(std::chrono::milliseconds ms) {
    return ms.count() > 0x7fffffff ? 0x7fffffff : static_cast<int>(ms.count());
}

IoResult io_result(ssize_t n) {
    if (n > 0) return {IoStatus::ok, static_cast<std::size_t>(n)};
    if (n == 0) return {IoStatus::closed, 0};
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {IoStatus::timed_out, 0};
    return {IoStatus::failed, 0};
}

}  // namespace

void close_socket(NativeSocket handle) noexcept { ::close(as_fd(handle)); }

NetworkSession::NetworkSession() : ok_(true) {}
NetworkSession::~NetworkSession() = default;

Socket open_stream_socket(const addrinfo& address) {
    return Socket(::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, address.ai_protocol));
}

void apply_socket_options(const Socket& socket, const ConnectOptions& options) {
    const int fd = as_fd(socket.get());
    const int rcvbuf = options.receive_buffer_bytes;
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    const timeval io = to_timeval(options.io_timeout);
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &io, sizeof io);
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &io, sizeof io);
}

// The connect races the time limit, then the socket goes back to blocking mode (no other status flag is
// set on a fresh socket, so the flags need not be read first).
bool connect_within(const Socket& socket, const addrinfo& address, std::chrono::milliseconds limit) {
    const int fd = as_fd(socket.get());
    int rc = ::connect(fd, address.ai_addr, address.ai_addrlen);
    if (rc != 0) {
        if (errno != EINPROGRESS) return false;
        pollfd p{fd, POLLOUT, 0};
        do {
            rc = ::poll(&p, 1, to_poll_timeout(limit));
        } while (rc < 0 && errno == EINTR);
        if (rc <= 0) return false;
        int error = 0;
        socklen_t error_length = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &error_length) != 0 || error != 0) return false;
    }
    return ::fcntl(fd, F_SETFL, 0) == 0;
}

IoResult send_some(Socket& socket, const char* data, std::size_t size) {
    if (!socket.valid()) return {IoStatus::failed, 0};
    ssize_t n;
    // MSG_NOSIGNAL: a peer that has gone must fail the send, not raise SIGPIPE in the process.
    do {
        n = ::send(as_fd(socket.get()), data, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return io_result(n);
}

IoResult receive_some(Socket& socket, char* data, std::size_t size) {
    if (!socket.valid()) return {IoStatus::failed, 0};
    ssize_t n;
    do {
        n = ::recv(as_fd(socket.get()), data, size, 0);
    } while (n < 0 && errno == EINTR);
    return io_result(n);
}

}  // namespace sync_common::platform
