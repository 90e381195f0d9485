// POSIX sockets of the platform layer: BSD sockets with time limits on connect, send and receive.

#include "sync_core/platform.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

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

// The socket was made non-blocking: the connect races the time limit, then the socket goes back to
// blocking mode (no other status flag is set on a fresh socket, so the flags need not be read first).
bool connect_within(int fd, const sockaddr* address, socklen_t length, std::chrono::milliseconds limit) {
    int rc = ::connect(fd, address, length);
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

}  // namespace

void close_socket(NativeSocket handle) noexcept { ::close(as_fd(handle)); }

NetworkSession::NetworkSession() : ok_(true) {}
NetworkSession::~NetworkSession() = default;

Socket connect_tcp(const std::string& host, const std::string& service, const ConnectOptions& options) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) return Socket{};
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);

    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        Socket s(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
        if (as_fd(s.get()) < 0) {
            s.release();
            continue;
        }
        const int fd = as_fd(s.get());
        const int rcvbuf = options.receive_buffer_bytes;
        (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
        const timeval io = to_timeval(options.io_timeout);
        (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &io, sizeof io);
        (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &io, sizeof io);
        if (connect_within(fd, a->ai_addr, a->ai_addrlen, options.connect_timeout)) return s;
    }
    return Socket{};
}

namespace {
IoResult io_result(ssize_t n) {
    if (n > 0) return {IoStatus::ok, static_cast<std::size_t>(n)};
    if (n == 0) return {IoStatus::closed, 0};
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {IoStatus::timed_out, 0};
    return {IoStatus::failed, 0};
}
}  // namespace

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
