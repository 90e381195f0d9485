// The socket layer on Windows: Winsock 2 with non-blocking sockets, each wait bounded by the step's deadline.
#include "engine/socket.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <climits>
#include <mutex>

namespace kelvane {

namespace {

StepFailure os_failure(int code) { return StepFailure{false, IoError::from_os(code)}; }
StepFailure last_failure() { return os_failure(::WSAGetLastError()); }
StepFailure expired() { return StepFailure{true, {}}; }

// Winsock must be started once per process before its first use; the asynchronous runtime starts it on its own.
std::optional<StepFailure> start_winsock() {
    static const int started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (started != 0) return os_failure(started);
    return std::nullopt;
}

// Milliseconds left until the deadline, rounded up so a wait never ends just before it; -1 without one.
std::optional<int> wait_millis(Deadline deadline) {
    if (!deadline) return -1;
    const auto left = *deadline - Clock::now();
    if (left <= Clock::duration::zero()) return std::nullopt;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(ms > INT_MAX ? INT_MAX : ms);
}

// Waits until the socket is ready for `events`; errors and hang-ups count as ready, the call that follows reports
// them.
std::optional<StepFailure> wait_once(NativeSocket socket, SHORT events, Deadline deadline) {
    const auto millis = wait_millis(deadline);
    if (!millis) return expired();
    WSAPOLLFD p{static_cast<SOCKET>(socket), events, 0};
    const int n = ::WSAPoll(&p, 1, *millis);
    if (n > 0) return std::nullopt;
    if (n == 0) return expired();
    return last_failure();
}

// A connect that fails is reported by select's exception set on every Windows version; WSAPoll did not report
// it on older ones, and would then wait out the whole limit.
std::optional<StepFailure> wait_connected_once(NativeSocket socket, Deadline deadline) {
    const auto millis = wait_millis(deadline);
    if (!millis) return expired();
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(static_cast<SOCKET>(socket), &writable);
    FD_SET(static_cast<SOCKET>(socket), &failed);
    timeval limit{*millis / 1000, (*millis % 1000) * 1000};
    const int n = ::select(0, nullptr, &writable, &failed, *millis < 0 ? nullptr : &limit);
    if (n == 0) return expired();
    if (n < 0) return last_failure();
    return std::nullopt;
}

// Runs `wait` (one of the two above) until the deadline, waking at the interrupt's interval to ask it, if there is
// one: Windows interrupts no wait for a signal (Ctrl-C's handler runs on a thread of its own).
template <class Wait>
std::optional<StepFailure> wait_interruptibly(Deadline deadline, WaitInterrupt* interrupt, Wait&& wait) {
    for (;;) {
        auto failure = wait(next_wake(interrupt, deadline));
        if (!failure || !failure->timed_out) return failure;
        if (interrupt && interrupt->check()) {
            return StepFailure{false, IoError::with_text(IoErrorKind::Other, "wait abandoned")};
        }
        if (deadline && Clock::now() >= *deadline) return failure;
    }
}

std::optional<StepFailure> wait_for(NativeSocket socket, SHORT events, Deadline deadline, WaitInterrupt* interrupt) {
    return wait_interruptibly(deadline, interrupt, [&](Deadline wake) { return wait_once(socket, events, wake); });
}

int clamp_length(std::size_t size) noexcept { return size > INT_MAX ? INT_MAX : static_cast<int>(size); }

std::wstring widen(const std::string& text) {
    if (text.empty()) return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), clamp_length(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), clamp_length(text.size()), wide.data(), n);
    return wide;
}

}  // namespace

void Socket::reset() noexcept {
    if (handle_ != kNoSocket) ::closesocket(static_cast<SOCKET>(std::exchange(handle_, kNoSocket)));
}

StepResult<AddressList> lookup_address(const std::string& host, std::uint16_t port) {
    if (auto failure = start_winsock()) return unexpected(std::move(*failure));
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    ADDRINFOW* found = nullptr;
    // Host names are UTF-8 text; the wide entry point takes them whatever the process's code page.
    const std::wstring wide_host = widen(host);
    const std::wstring service = std::to_wstring(port);
    const int rc = ::GetAddrInfoW(wide_host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) return unexpected(os_failure(rc));
    AddressList list;
    list.owner_ = std::shared_ptr<void>(found, [](void* p) { ::FreeAddrInfoW(static_cast<ADDRINFOW*>(p)); });
    for (const ADDRINFOW* a = found; a; a = a->ai_next) {
        list.entries_.push_back({a->ai_family, a->ai_socktype, a->ai_protocol, a->ai_addr, a->ai_addrlen});
    }
    return list;
}

StepResult<Socket> connect_address(const SocketAddress& address, Deadline deadline, WaitInterrupt* interrupt) {
    if (auto failure = start_winsock()) return unexpected(std::move(*failure));
    Socket socket(static_cast<NativeSocket>(::WSASocketW(address.family, address.type, address.protocol, nullptr, 0,
                                                         WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT)));
    if (!socket.is_open()) return unexpected(last_failure());
    const auto s = static_cast<SOCKET>(socket.native());
    u_long non_blocking = 1;
    if (::ioctlsocket(s, FIONBIO, &non_blocking) != 0) return unexpected(last_failure());
    if (::connect(s, static_cast<const sockaddr*>(address.address), static_cast<int>(address.length)) != 0) {
        if (::WSAGetLastError() != WSAEWOULDBLOCK) return unexpected(last_failure());
        auto failure = wait_interruptibly(deadline, interrupt,
                                          [&](Deadline wake) { return wait_connected_once(socket.native(), wake); });
        if (failure) return unexpected(std::move(*failure));
        int error = 0;
        int len = sizeof error;
        if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &len) != 0) {
            return unexpected(last_failure());
        }
        if (error != 0) return unexpected(os_failure(error));
    }
    return socket;
}

StepResult<std::size_t> send_some(NativeSocket socket, std::span<const char> bytes, Deadline deadline,
                                  WaitInterrupt* interrupt) {
    for (;;) {
        const int n = ::send(static_cast<SOCKET>(socket), bytes.data(), clamp_length(bytes.size()), 0);
        if (n != SOCKET_ERROR) return static_cast<std::size_t>(n);
        if (::WSAGetLastError() != WSAEWOULDBLOCK) return unexpected(last_failure());
        if (auto failure = wait_for(socket, POLLWRNORM, deadline, interrupt)) return unexpected(std::move(*failure));
    }
}

StepResult<std::size_t> receive_some(NativeSocket socket, std::span<char> into, Deadline deadline,
                                     WaitInterrupt* interrupt) {
    for (;;) {
        const int n = ::recv(static_cast<SOCKET>(socket), into.data(), clamp_length(into.size()), 0);
        if (n != SOCKET_ERROR) return static_cast<std::size_t>(n);
        if (::WSAGetLastError() != WSAEWOULDBLOCK) return unexpected(last_failure());
        if (auto failure = wait_for(socket, POLLRDNORM, deadline, interrupt)) return unexpected(std::move(*failure));
    }
}

int socket_family(NativeSocket socket, int& error) noexcept {
    sockaddr_storage address{};
    int length = sizeof address;
    if (::getsockname(static_cast<SOCKET>(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        error = ::WSAGetLastError();
        return 0;
    }
    return address.ss_family;
}

}  // namespace kelvane
