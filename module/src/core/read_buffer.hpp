#pragma once
// The fixed read buffer in front of a connection: bytes the server sent beyond one reply stay here for the next.

#include <cstddef>
#include <cstring>
#include <memory>
#include <span>

namespace kelvane {

class ReadBuffer {
public:
    static constexpr std::size_t kCapacity = 8192;

    ReadBuffer() : bytes_(new char[kCapacity]) {}

    // Unread bytes.
    std::span<const char> data() const noexcept { return {bytes_.get() + begin_, end_ - begin_}; }
    bool empty() const noexcept { return begin_ == end_; }
    void consume(std::size_t n) noexcept {
        begin_ += n;
        if (begin_ == end_) begin_ = end_ = 0;
    }

    // Room to read into; compacts first so a refill always gets the whole free tail.
    std::span<char> space() noexcept {
        if (begin_ != 0) {
            std::memmove(bytes_.get(), bytes_.get() + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
        }
        return {bytes_.get() + end_, kCapacity - end_};
    }
    void commit(std::size_t n) noexcept { end_ += n; }

    // Test and server helpers: append bytes as if they had arrived from the socket.
    std::size_t fill(std::span<const char> bytes) noexcept {
        auto room = space();
        const std::size_t n = bytes.size() < room.size() ? bytes.size() : room.size();
        std::memcpy(room.data(), bytes.data(), n);
        commit(n);
        return n;
    }

private:
    std::unique_ptr<char[]> bytes_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

}  // namespace kelvane
