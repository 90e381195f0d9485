#pragma once
// What a driver does between the socket and a reply reader: feed the reader what has arrived, and tell the driver
// where the next bytes should land (straight into the reply's data when a large block is due, else the connection's
// buffer). Both drivers read through it, so they differ only in how they wait for the socket.

#include "core/read_buffer.hpp"
#include "core/reply_reader.hpp"

#include <cstddef>
#include <span>

namespace kelvane {

template <class Reader>
class ReadLoop {
public:
    ReadLoop(Reader& reader, ReadBuffer& buffer) noexcept : reader_(reader), buffer_(buffer) {}

    // Feeds the reader; NeedMore means: read into space() and report with arrived().
    ReadStatus advance() { return reader_.feed(buffer_, eof_); }

    std::span<char> space() {
        if constexpr (requires { reader_.direct_space(); }) {
            const auto direct = reader_.direct_space();
            direct_ = direct.size() >= ReadBuffer::kCapacity;
            if (direct_) return direct;
        }
        return buffer_.space();
    }

    // `n` bytes were read into space(); 0 means the stream has ended.
    void arrived(std::size_t n) {
        if (n == 0) {
            eof_ = true;
            return;
        }
        if constexpr (requires { reader_.commit_direct(n); }) {
            if (direct_) {
                reader_.commit_direct(n);
                return;
            }
        }
        buffer_.commit(n);
    }

private:
    Reader& reader_;
    ReadBuffer& buffer_;
    bool eof_ = false;
    bool direct_ = false;
};

}  // namespace kelvane
