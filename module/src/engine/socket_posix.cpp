// The socket layer on POSIX systems: non-blocking sockets, each wait a ppoll bounded by the step's deadline.
#include "engine/socket.hpp"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace kelvane {

namespace {

// The failure carries the OS error code with timed_out false, so callers can tell it apart from a
// deadline expiry.
StepFailure os_failure(int code) { return StepFailure{false, IoError::from_os(code)}; }
// A timeout has timed_out set and an empty error; callers check the flag, not the error.
StepFailure expired() { return StepFailure{true, {}}; }

// The interrupt's give-up is not reported as a timeout, so it is never mistaken for the deadline
// running out.
StepFailure given_up() { return StepFailure{false, IoError::with_text(IoErrorKind::Other, "wait abandoned")}; }

// Waits until the socket is ready for `events` or the deadline passes. A signal (EINTR) or the interrupt's interval
// wakes the wait to ask the interrupt, if there is one; otherwise the wait goes on. Errors and hang-ups count as
// ready: the call that follows reports them.
std::optional<StepFailure> wait_for(int fd, short events, Deadline deadline, WaitInterrupt* interrupt) {
    for (;;) {
        // Recomputed on each pass, because the interrupt's interval counts from now.
        const Deadline wake = next_wake(interrupt, deadline);
        pollfd p{fd, events, 0};
        timespec ts{};
        timespec* limit = nullptr;
        if (wake) {
            // A wake already past is clamped to zero, so ppoll returns at once and the checks
            // below run. For example, a wake 30 ms ahead gives tv_sec 0 and tv_nsec 30000000. With
            // no wake, limit stays null and ppoll waits without a bound.
            const auto left = std::max(*wake - Clock::now(), Clock::duration::zero());
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
            ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
            limit = &ts;
        }
        const int n = ::ppoll(&p, 1, limit, nullptr);
        if (n > 0) return std::nullopt;
        // EINTR falls through like a timeout (n == 0), so both reach the interrupt and deadline
        // checks.
        if (n < 0 && errno != EINTR) return os_failure(errno);
        // The interrupt is asked before the deadline, so a give-up wins when both hold. When
        // neither holds, the loop waits again.
        if (interrupt && interrupt->check()) return given_up();
        if (deadline && Clock::now() >= *deadline) return expired();
    }
}

}  // namespace

void Socket::reset() noexcept {
    // The handle is set to kNoSocket before close, so it never holds a closed descriptor.
    if (handle_ != kNoSocket) ::close(std::exchange(handle_, kNoSocket));
}

StepResult<AddressList> lookup_address(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) {
        // Only EAI_SYSTEM keeps its cause in errno; the other codes are described by gai_strerror.
        if (rc == EAI_SYSTEM) return unexpected(os_failure(errno));
        return unexpected(StepFailure{false, IoError::with_text(IoErrorKind::Other, ::gai_strerror(rc))});
    }
    AddressList list;
    // The shared_ptr owns the whole addrinfo chain. Each entry's address points into it, so
    // entries stay valid only while the list or a copy of it lives.
    list.owner_ = std::shared_ptr<void>(found, [](void* p) { ::freeaddrinfo(static_cast<addrinfo*>(p)); });
    for (const addrinfo* a = found; a; a = a->ai_next) {
        list.entries_.push_back({a->ai_family, a->ai_socktype, a->ai_protocol, a->ai_addr, a->ai_addrlen});
    }
    return list;
}

StepResult<Socket> connect_address(const SocketAddress& address, Deadline deadline, WaitInterrupt* interrupt) {
    // Non-blocking, so connect returns EINPROGRESS instead of blocking, and the wait below can
    // respect the deadline and interrupt.
    Socket socket(::socket(address.family, address.type | SOCK_NONBLOCK | SOCK_CLOEXEC, address.protocol));
    if (!socket.is_open()) return unexpected(os_failure(errno));
    const int fd = socket.native();
    if (::connect(fd, static_cast<const sockaddr*>(address.address), static_cast<socklen_t>(address.length)) != 0) {
        // On a non-blocking socket, EINTR leaves the connect going on, so it is waited for like
        // EINPROGRESS.
        if (errno != EINPROGRESS && errno != EINTR) return unexpected(os_failure(errno));
        if (auto failure = wait_for(fd, POLLOUT, deadline, interrupt)) return unexpected(std::move(*failure));
        int error = 0;
        socklen_t len = sizeof error;
        // Writability only says the connect ended; SO_ERROR holds its result, and 0 means
        // connected.
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return unexpected(os_failure(errno));
        if (error != 0) return unexpected(os_failure(error));
    }
    return socket;
}

StepResult<std::size_t> send_some(NativeSocket socket, std::span<const char> bytes, Deadline deadline,
                                  WaitInterrupt* interrupt) {
    for (;;) {
        // The result may be fewer bytes than given. MSG_NOSIGNAL makes a closed peer fail with
        // EPIPE rather than raising SIGPIPE.
        const ssize_t n = ::send(socket, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return unexpected(os_failure(errno));
        // After readiness the loop retries the send; an EINTR retries it at once, without waiting.
        if (auto failure = wait_for(socket, POLLOUT, deadline, interrupt)) return unexpected(std::move(*failure));
    }
}

StepResult<std::size_t> receive_some(NativeSocket socket, std::span<char> into, Deadline deadline,
                                     WaitInterrupt* interrupt) {
    for (;;) {
        const ssize_t n = ::recv(socket, into.data(), into.size(), MSG_DONTWAIT);
        // Zero here, with a non-empty buffer, means the peer closed the connection.
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return unexpected(os_failure(errno));
        if (auto failure = wait_for(socket, POLLIN, deadline, interrupt)) return unexpected(std::move(*failure));
    }
}

// Returns 0 with `error` set when getsockname fails; otherwise the address family, such as
// AF_INET.
int socket_family(NativeSocket socket, int& error) noexcept {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        error = errno;
        return 0;
    }
    return address.ss_family;
}

}  // namespace kelvane
