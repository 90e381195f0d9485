// Windows sockets of the platform layer: Winsock, its steps of connect_tcp (tcp_connect.cpp), and sends and
// receives; connect, send and receive each have a time limit.

#include "sync_core/platform.hpp"
#include "tcp_connect_steps.hpp"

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

Socket open_stream_socket(const addrinfo& address) {
    const SOCKET raw = ::socket(address.ai_family, address.ai_socktype, address.ai_protocol);
    if (raw == INVALID_SOCKET) return Socket{};
    Socket s(static_cast<NativeSocket>(raw));
    if (!set_blocking(raw, false)) return Socket{};
    return s;
}

void apply_socket_options(const Socket& socket, const ConnectOptions& options) {
    const SOCKET s = as_socket(socket.get());
    const int rcvbuf = options.receive_buffer_bytes;
    (void)::setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&rcvbuf), sizeof rcvbuf);
    const DWORD io = to_dword_ms(options.io_timeout);
    (void)::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&io), sizeof io);
    (void)::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&io), sizeof io);
}

bool connect_within(const Socket& socket, const addrinfo& address, std::chrono::milliseconds limit) {
    const SOCKET s = as_socket(socket.get());
    if (::connect(s, address.ai_addr, static_cast<int>(address.ai_addrlen)) != 0) {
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

IoResult send_some(Socket& socket, const char* data, std::size_t size) {
    if (!socket.valid()) return {IoStatus::failed, 0};
    return io_result(::send(as_socket(socket.get()), data, clamp_io_size(size), 0));
}

IoResult receive_some(Socket& socket, char* data, std::size_t size) {
    if (!socket.valid()) return {IoStatus::failed, 0};
    return io_result(::recv(as_socket(socket.get()), data, clamp_io_size(size), 0));
}

}  // namespace sync_common::platform
