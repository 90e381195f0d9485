/*
 * Carries out the connect, write and read steps on the calling thread with non-blocking POSIX
 * sockets. Each call is tried at once, and only when it would block does wait_for poll with the
 * time left before the deadline and then retry. An expired deadline becomes a StepFailure with
 * timed_out set, and other errors keep their errno. Reads pass through the connection's ReadBuffer
 * into AuthReplyReader or ReplyReader, and a large reply can be read straight into the reader.
 */
#include "engine/blocking_io.hpp"

#include "core/reply_reader.hpp"

#include <cerrno>
#include <ctime>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kelvane {

namespace {

// Ready means poll reported an event, which may be an error the next socket call will see.
enum class Wait { Ready, Expired, Failed };

// Waits until the socket is ready for `events` or the deadline passes; EINTR restarts the wait.
Wait wait_for(int fd, short events, Deadline deadline, int& error) {
    for (;;) {
        pollfd p{fd, events, 0};
        timespec ts{};
        timespec* limit = nullptr;
        if (deadline) {
            // The time left is recomputed on every pass, so after an EINTR the wait covers only
            // the rest: a 300 ms deadline interrupted after 100 ms waits about 200 ms more.
            const auto left = *deadline - Clock::now();
            if (left <= Clock::duration::zero()) return Wait::Expired;
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
            ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
            limit = &ts;
        }
        // A null limit makes ppoll wait with no timeout when there is no deadline.
        const int n = ::ppoll(&p, 1, limit, nullptr);
        if (n > 0) return Wait::Ready;  // errors and hang-ups surface in the following call
        if (n == 0) return Wait::Expired;
        if (errno != EINTR) {
            // errno is saved at once, before any other call can overwrite it.
            error = errno;
            return Wait::Failed;
        }
    }
}

StepFailure os_failure(int code) { return StepFailure{false, IoError::from_os(code)}; }
StepFailure expired() { return StepFailure{true, {}}; }

// Reads once into `into`; 0 means end of stream.
StepResult<std::size_t> read_some(int fd, std::span<char> into, Deadline deadline) {
    for (;;) {
        // MSG_DONTWAIT tries the read first, so data that is already waiting is taken without a
        // poll.
        const ssize_t n = ::recv(fd, into.data(), into.size(), MSG_DONTWAIT);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return unexpected(os_failure(errno));
        int error = 0;
        const Wait w = wait_for(fd, POLLIN, deadline, error);
        if (w == Wait::Expired) return unexpected(expired());
        if (w == Wait::Failed) return unexpected(os_failure(error));
    }
}

StepResult<std::unique_ptr<PooledConnection>> connect_one(const addrinfo& address, Deadline deadline) {
    // SOCK_NONBLOCK lets connect return at once with EINPROGRESS, so the wait for it can be
    // bounded by the deadline.
    UniqueFd socket(::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                             address.ai_protocol));
    if (socket.get() < 0) return unexpected(os_failure(errno));
    const int fd = socket.get();
    if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
        // EINTR is treated like EINPROGRESS: the connection attempt goes on, and its outcome is
        // awaited below.
        if (errno != EINPROGRESS && errno != EINTR) return unexpected(os_failure(errno));
        int error = 0;
        const Wait w = wait_for(fd, POLLOUT, deadline, error);
        if (w == Wait::Expired) return unexpected(expired());
        if (w == Wait::Failed) return unexpected(os_failure(error));
        socklen_t len = sizeof error;
        // Writability only says that the attempt has ended; SO_ERROR tells whether it succeeded.
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return unexpected(os_failure(errno));
        if (error != 0) return unexpected(os_failure(error));
    }
    return std::make_unique<PooledConnection>(std::move(socket));
}

}  // namespace

StepResult<std::unique_ptr<PooledConnection>> connect_blocking(const std::string& host, std::uint16_t port,
                                                               Deadline deadline) {
    addrinfo hints{};
    // AF_UNSPEC returns both IPv4 and IPv6 addresses, which are tried in the order given.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    // The lookup itself cannot be interrupted; its time still counts against the connect's limit.
    const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) {
        // EAI_SYSTEM means the cause is in errno; the other codes are turned into text with
        // gai_strerror.
        if (rc == EAI_SYSTEM) return unexpected(os_failure(errno));
        return unexpected(StepFailure{false, IoError::with_text(IoErrorKind::Other, ::gai_strerror(rc))});
    }
    // Frees the address list on every return from here on.
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, &::freeaddrinfo);
    if (deadline && Clock::now() >= *deadline) return unexpected(expired());
    StepFailure last{false, IoError::with_text(IoErrorKind::Other, kNoAddressText)};
    for (const addrinfo* a = found; a; a = a->ai_next) {
        auto connected = connect_one(*a, deadline);
        if (connected) return connected;
        last = std::move(connected).error();
        // A timeout stops the attempts because the deadline is shared; any other failure moves on
        // to the next address.
        if (last.timed_out) return unexpected(std::move(last));
    }
    return unexpected(std::move(last));
}

StepResult<Unit> write_all_blocking(PooledConnection& connection, std::string_view bytes, Deadline deadline) {
    const int fd = connection.socket.get();
    while (!bytes.empty()) {
        // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) return unexpected(StepFailure{false, IoError::bare(IoErrorKind::WriteZero)});
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return unexpected(os_failure(errno));
        int error = 0;
        const Wait w = wait_for(fd, POLLOUT, deadline, error);
        if (w == Wait::Expired) return unexpected(expired());
        if (w == Wait::Failed) return unexpected(os_failure(error));
    }
    return Unit{};
}

StepResult<std::string> read_auth_reply_blocking(PooledConnection& connection, Deadline deadline) {
    AuthReplyReader reader;
    bool eof = false;
    for (;;) {
        const ReadStatus s = reader.feed(connection.buffer, eof);
        if (s == ReadStatus::Done) return reader.status();
        if (s == ReadStatus::Failed) return unexpected(StepFailure{false, reader.error()});
        auto got = read_some(connection.socket.get(), connection.buffer.space(), deadline);
        if (!got) return unexpected(std::move(got).error());
        // A zero-byte read marks end of stream; committing zero adds nothing, and the next feed
        // sees eof.
        if (got.value() == 0) eof = true;
        connection.buffer.commit(got.value());
    }
}

Expected<std::string, ReplyFailure> read_reply_blocking(PooledConnection& connection, Deadline deadline) {
    ReplyReader reader;
    bool eof = false;
    const int fd = connection.socket.get();
    for (;;) {
        const ReadStatus s = reader.feed(connection.buffer, eof);
        if (s == ReadStatus::Done) return reader.take_data();
        if (s == ReadStatus::Failed) return unexpected(ReplyFailure{false, reader.error()});
        // Large data goes straight into the reply's buffer instead of through the 8 KiB one.
        const auto direct = reader.direct_space();
        const bool use_direct = direct.size() >= ReadBuffer::kCapacity;
        auto got = read_some(fd, use_direct ? direct : connection.buffer.space(), deadline);
        if (!got) {
            StepFailure f = std::move(got).error();
            // A timeout keeps only the timed-out flag, while other failures are classified for the
            // reply's error.
            if (f.timed_out) return unexpected(ReplyFailure{true, {}});
            return unexpected(ReplyFailure{false, classify_io_error(std::move(f.io))});
        }
        // At end of stream nothing is committed to either buffer.
        if (got.value() == 0) {
            eof = true;
        } else if (use_direct) {
            reader.commit_direct(got.value());
        } else {
            connection.buffer.commit(got.value());
        }
    }
}

}  // namespace kelvane
