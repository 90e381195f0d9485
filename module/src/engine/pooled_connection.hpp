#pragma once
// One TCP connection to the data server with its read buffer. Owned by the pool or by one running request;
// destroying it closes the socket.
//
// It holds the plain socket, not an object of the asynchronous runtime: the pool may outlive the client's
// runtime (the last holder decides which goes first), and an idle connection must never refer to a runtime
// that is gone. An asynchronous request lends the socket to its runtime for the length of the request.

#include "core/read_buffer.hpp"

#include <unistd.h>

#include <utility>

namespace kelvane {

class UniqueFd {
public:
    UniqueFd() noexcept = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~UniqueFd() { reset(); }
    int get() const noexcept { return fd_; }
    void reset() noexcept {
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    }

private:
    int fd_ = -1;
};

struct PooledConnection {
    explicit PooledConnection(UniqueFd fd) : socket(std::move(fd)) {}

    UniqueFd socket;
    ReadBuffer buffer;
};

}  // namespace kelvane
