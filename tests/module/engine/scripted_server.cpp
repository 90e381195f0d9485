#include "scripted_server.hpp"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <stdexcept>

namespace kelvane::testing {

namespace {

// Bound on each wait for data in `read_until` and `wait_for_close`, so a silent client costs at
// most 10 s per wait instead of a hang.
constexpr int kWaitMillis = 10000;

// The few calls that differ between the two socket APIs.
#ifdef _WIN32
using socklen_t = int;
constexpr int kShutBoth = SD_BOTH;
constexpr int kShutWrite = SD_SEND;
constexpr int kSendFlags = 0;
using SendLength = int;
using pollfd = WSAPOLLFD;
int poll(pollfd* fds, unsigned long count, int millis) { return ::WSAPoll(fds, count, millis); }
void close_socket(NativeSocket fd) { ::closesocket(fd); }
// The server may be the process's first Winsock user.
NativeSocket new_socket() {
    // Started once per process by the static initializer. If startup fails, every later
    // `new_socket` returns `kNoSocket`, which `listen_loopback` turns into an exception.
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started ? ::socket(AF_INET, SOCK_STREAM, 0) : kNoSocket;
}
#else
constexpr int kShutBoth = SHUT_RDWR;
constexpr int kShutWrite = SHUT_WR;
// Without `MSG_NOSIGNAL`, a send to a peer that has closed would raise SIGPIPE and kill the test
// process instead of returning an error.
constexpr int kSendFlags = MSG_NOSIGNAL;
using SendLength = std::size_t;
using ::poll;
void close_socket(NativeSocket fd) { ::close(fd); }
NativeSocket new_socket() { return ::socket(AF_INET, SOCK_STREAM, 0); }
#endif

bool wait_readable(NativeSocket fd, int millis) {
    pollfd p{fd, POLLIN, 0};
    // A timeout (0) and a poll error (-1) both count as not readable.
    return poll(&p, 1, millis) > 0;
}

std::uint16_t port_of(const sockaddr_in& addr) { return ntohs(addr.sin_port); }

NativeSocket listen_loopback(std::uint16_t& port) {
    const NativeSocket fd = new_socket();
    if (fd == kNoSocket) throw std::runtime_error("cannot make a socket");
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one), sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // The port is left at 0, so the system picks a free one; it is read back after `bind`.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port = local_port(fd);
    return fd;
}

}  // namespace

std::uint16_t local_port(NativeSocket socket) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&addr), &len);
    return port_of(addr);
}

std::uint16_t ServerConnection::peer_port() const {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getpeername(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    return port_of(addr);
}

std::string ServerConnection::read_until(const std::string& terminator) {
    for (;;) {
        const auto at = pending_.find(terminator);
        if (at != std::string::npos) {
            // Example: with `pending_` "ab\r\ncd" and terminator "\r\n", this returns "ab\r\n" and
            // keeps "cd" for the next call.
            std::string out = pending_.substr(0, at + terminator.size());
            pending_.erase(0, at + terminator.size());
            return out;
        }
        // On timeout or end of stream the result is empty, but bytes already buffered stay in
        // `pending_`.
        if (!wait_readable(fd_, kWaitMillis)) return {};
        char chunk[4096];
        const auto n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) return {};
        pending_.append(chunk, static_cast<std::size_t>(n));
    }
}

void ServerConnection::send(const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const auto n = ::send(fd_, bytes.data() + at, static_cast<SendLength>(bytes.size() - at), kSendFlags);
        // A failed send stops silently, and the rest of `bytes` is never sent.
        if (n <= 0) return;
        at += static_cast<std::size_t>(n);
    }
}

void ServerConnection::wait_for_close() {
    char chunk[256];
    for (;;) {
        if (!wait_readable(fd_, kWaitMillis)) return;
        if (::recv(fd_, chunk, sizeof chunk, 0) <= 0) return;
    }
}

ScriptedServer::ScriptedServer(Script script) : script_(std::move(script)) {
    listener_ = listen_loopback(port_);
    acceptor_ = std::thread([this] { accept_loop(); });
}

ScriptedServer::~ScriptedServer() {
    stopping_ = true;
    ::shutdown(listener_, kShutBoth);
    // The acceptor is joined before the lock below is taken, so `fds_` and `handlers_` can no
    // longer grow.
    acceptor_.join();
    {
        std::lock_guard lock(mutex_);
        for (NativeSocket fd : fds_) ::shutdown(fd, kShutBoth);
    }
    for (auto& t : handlers_) t.join();
    // Sockets are closed only after every handler is joined, so no script uses a closed
    // descriptor.
    for (NativeSocket fd : fds_) close_socket(fd);
    close_socket(listener_);
}

void ScriptedServer::accept_loop() {
    while (!stopping_) {
        if (!wait_readable(listener_, 100)) continue;
        const NativeSocket fd = ::accept(listener_, nullptr, nullptr);
        if (fd == kNoSocket) continue;
        // Ids count from 1 in acceptance order.
        const int id = ++accepted_;
        std::lock_guard lock(mutex_);
        fds_.push_back(fd);
        handlers_.emplace_back([this, fd, id] {
            ServerConnection connection(fd, id);
            // After the script returns, the write side is shut, so the client sees end of stream.
            script_(connection);
            ::shutdown(fd, kShutWrite);
        });
    }
}

std::vector<std::string> ScriptedServer::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

void ScriptedServer::record(std::string what) {
    std::lock_guard lock(mutex_);
    received_.push_back(std::move(what));
}

std::uint16_t unused_port() {
    std::uint16_t port = 0;
    close_socket(listen_loopback(port));
    return port;
}

}  // namespace kelvane::testing
