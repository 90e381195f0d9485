#include "scripted_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace kelvane::testing {

namespace {

constexpr int kWaitMillis = 10000;

int listen_loopback(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

}  // namespace

std::uint16_t ServerConnection::peer_port() const {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getpeername(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}

std::string ServerConnection::read_until(const std::string& terminator) {
    for (;;) {
        const auto at = pending_.find(terminator);
        if (at != std::string::npos) {
            std::string out = pending_.substr(0, at + terminator.size());
            pending_.erase(0, at + terminator.size());
            return out;
        }
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, kWaitMillis) <= 0) return {};
        char chunk[4096];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) return {};
        pending_.append(chunk, static_cast<std::size_t>(n));
    }
}

void ServerConnection::send(const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return;
        at += static_cast<std::size_t>(n);
    }
}

void ServerConnection::wait_for_close() {
    char chunk[256];
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, kWaitMillis) <= 0) return;
        if (::recv(fd_, chunk, sizeof chunk, 0) <= 0) return;
    }
}

ScriptedServer::ScriptedServer(Script script) : script_(std::move(script)) {
    listener_ = listen_loopback(port_);
    acceptor_ = std::thread([this] { accept_loop(); });
}

ScriptedServer::~ScriptedServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    {
        std::lock_guard lock(mutex_);
        for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : handlers_) t.join();
    for (int fd : fds_) ::close(fd);
    ::close(listener_);
}

void ScriptedServer::accept_loop() {
    while (!stopping_) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) continue;
        const int id = ++accepted_;
        std::lock_guard lock(mutex_);
        fds_.push_back(fd);
        handlers_.emplace_back([this, fd, id] {
            ServerConnection connection(fd, id);
            script_(connection);
            ::shutdown(fd, SHUT_WR);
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
    const int fd = listen_loopback(port);
    ::close(fd);
    return port;
}

}  // namespace kelvane::testing
