// Windows sockets of the platform layer: Winsock with time limits on connect, send and receive.

#include "sync_core/platform.hpp"
#include "win32_api.hpp"

#include <memory>
#include <string>

namespace sync_common::platform {

namespace {

SOCKET as_socket(NativeSocket handle) { return static_cast<SOCKET>(handle); }

DWORD to_dword_ms(std::chrono::milliseconds ms) {
    return ms.count() > 0x7fffffff ? 0x7fffffffu : static_cast<DWORD>(ms.count());
}

bool set_blocking(SOCKET s, bool blocking) {
    u_long non_blocking = blocking ? 0 : 1;
    return ::ioctlsocket(s, FIONBIO, &non_blocking) == 0;
}

bool connect_within(SOCKET s, const sockaddr* address, int length, std::chrono::milliseconds limit) {
    if (!set_blocking(s, false)) return false;
    if (::connect(s, address, length) != 0) {
        if (::WSAGetLastError() != WSAEWOULDBLOCK) return false;
        fd_set writable;
        fd_set failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(s, &writable);
        FD_SET(s, &failed);
        timeval tv{};
        tv.tv_sec = static_cast<long>(limit.count() / 1000);
        tv.tv_usec = static_cast<long>((limit.count() % 1000) * 1000);
        if (::select(0, nullptr, &writable, &failed, &tv) <= 0) return false;
        int error = 0;
        int error_length = sizeof error;
        if (FD_ISSET(s, &failed) ||
            ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &error_length) != 0 || error != 0)
            return false;
    }
    return set_blocking(s, true);
}

IoResult io_result(int n) {
    if (n > 0) return {IoStatus::ok, static_cast<std::size_t>(n)};
    if (n == 0) return {IoStatus::closed, 0};
    return {::WSAGetLastError() == WSAETIMEDOUT ? IoStatus::timed_out : IoStatus::failed, 0};
}

int clamp_io_size(std::size_t size) { return size > 0x7fffffff ? 0x7fffffff : static_cast<int>(size); }

}  // namespace

void close_socket(NativeSocket handle) noexcept { ::closesocket(as_socket(handle)); }

NetworkSession::NetworkSession() {
    WSADATA data{};
    ok_ = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

NetworkSession::~NetworkSession() {
    if (ok_) ::WSACleanup();
}

Socket connect_tcp(const std::string& host, const std::string& service, const ConnectOptions& options) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) return Socket{};
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);

    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        const SOCKET raw = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (raw == INVALID_SOCKET) continue;
        Socket s(static_cast<NativeSocket>(raw));
        const int rcvbuf = options.receive_buffer_bytes;
        (void)::setsockopt(raw, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&rcvbuf), sizeof rcvbuf);
        const DWORD io = to_dword_ms(options.io_timeout);
        (void)::setsockopt(raw, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&io), sizeof io);
        (void)::setsockopt(raw, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&io), sizeof io);
        if (connect_within(raw, a->ai_addr, static_cast<int>(a->ai_addrlen), options.connect_timeout)) return s;
    }
    return Socket{};
}

IoResult send_some(Socket& socket, const char* data, std::size_t size) {
    if (!socket.valid()) return {IoStatus::failed, 0};
    return io_result(::send(as_socket(socket.get()), data, clamp_io_size(size), 0));
}

IoResult receive_some(Socket& socket, char* data, std::size_t size) {
    if (!socket.valid()) return {IoStatus::failed, 0};
    return io_result(::recv(as_socket(socket.get()), data, clamp_io_size(size), 0));
}

}  // namespace sync_common::platform
