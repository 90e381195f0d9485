#pragma once
// The operating system's TCP sockets, as the blocking driver uses them on the calling thread: name lookup, a
// connect, sends and receives, each wait bounded by the step's deadline. One header, two implementations:
// socket_posix.cpp (poll) and socket_windows.cpp (Winsock, WSAPoll). Errors carry the system's own codes, so their
// texts read "<system text> (os error N)" on either system.

#include "core/deadline.hpp"
#include "core/step_failure.hpp"
#include "engine/wait_interrupt.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace kelvane {

#ifdef _WIN32
using NativeSocket = std::uintptr_t;  // SOCKET
inline constexpr NativeSocket kNoSocket = ~NativeSocket{0};
#else
using NativeSocket = int;
inline constexpr NativeSocket kNoSocket = -1;
#endif

// Owns one socket; closing it is the destructor's job.
class Socket {
public:
    Socket() noexcept = default;
    explicit Socket(NativeSocket handle) noexcept : handle_(handle) {}
    Socket(Socket&& other) noexcept : handle_(other.release()) {}
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() { reset(); }

    NativeSocket native() const noexcept { return handle_; }
    bool is_open() const noexcept { return handle_ != kNoSocket; }
    NativeSocket release() noexcept;
    void reset() noexcept;

private:
    NativeSocket handle_ = kNoSocket;
};

// One address of a lookup, ready for a connect.
struct SocketAddress {
    int family = 0;
    int type = 0;
    int protocol = 0;
    const void* address = nullptr;  // a sockaddr of `length` bytes
    std::size_t length = 0;
};

// The addresses a host and port resolve to, in the resolver's order.
class AddressList {
public:
    AddressList() = default;
    std::size_t size() const noexcept { return entries_.size(); }
    const SocketAddress& operator[](std::size_t i) const noexcept { return entries_[i]; }

private:
    friend StepResult<AddressList> lookup_address(const std::string& host, std::uint16_t port);
    std::shared_ptr<void> owner_;  // the resolver's own list, which the entries point into
    std::vector<SocketAddress> entries_;
};

// Looks the host up (a numeric address needs no lookup). The lookup itself cannot be abandoned; an empty host is
// looked up like any other name. Both drivers resolve through this one function, so they agree on every name.
StepResult<AddressList> lookup_address(const std::string& host, std::uint16_t port);

// Each wait below also ends, with a failure, once `interrupt` (when given) says to give up (wait_interrupt.hpp).

// Connects a non-blocking TCP socket to one address, waiting for the connection until `deadline`.
StepResult<Socket> connect_address(const SocketAddress& address, Deadline deadline, WaitInterrupt* interrupt = nullptr);

// Sends some of `bytes`, waiting until the socket takes any or the deadline passes; the count sent.
StepResult<std::size_t> send_some(NativeSocket socket, std::span<const char> bytes, Deadline deadline,
                                  WaitInterrupt* interrupt = nullptr);

// Receives into `into`, waiting until something arrives or the deadline passes; 0 at the end of the stream.
StepResult<std::size_t> receive_some(NativeSocket socket, std::span<char> into, Deadline deadline,
                                     WaitInterrupt* interrupt = nullptr);

// The address family of a connected socket (for handing it to the asynchronous runtime); 0 with `error` set when
// the system cannot tell.
int socket_family(NativeSocket socket, int& error) noexcept;

}  // namespace kelvane
