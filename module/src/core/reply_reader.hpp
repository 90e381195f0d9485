#pragma once
// The readers of the data server's replies, as state machines that do no I/O: the caller feeds them the
// connection's buffer (and tells them when the stream has ended) until they finish or fail.

#include "core/client_error.hpp"
#include "core/io_error.hpp"
#include "core/read_buffer.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kelvane {

// The data length line, already trimmed: an optional "+" and one or more decimal digits, at most 2^64 - 1.
std::optional<std::uint64_t> parse_data_length(std::string_view text) noexcept;

enum class ReadStatus { NeedMore, Done, Failed };

// One reply line: bytes up to and including "\n", or up to the end of the stream.
class LineReader {
public:
    // A line longer than this is refused rather than buffered without bound.
    static constexpr std::size_t kMaxLineBytes = 64 * 1024;

    ReadStatus feed(ReadBuffer& buffer, bool eof);
    const std::string& line() const noexcept { return line_; }
    const IoError& error() const noexcept { return error_; }
    void reset() { line_.clear(); }

private:
    std::string line_;
    IoError error_;
};

// The authentication reply: a first line, the status line, then lines up to an empty one.
class AuthReplyReader {
public:
    ReadStatus feed(ReadBuffer& buffer, bool eof);
    const std::string& status() const noexcept { return status_; }
    const IoError& error() const noexcept { return error_; }

private:
    enum class Step { First, Status, Rest, Finished };
    Step step_ = Step::First;
    LineReader line_;
    std::string status_;
    IoError error_;
};

// One reply: first line, status line, data length line, the data, and 2 closing bytes.
class ReplyReader {
public:
    // The data buffer starts this large at most and grows as bytes arrive, so the declared length alone
    // never decides an allocation.
    static constexpr std::size_t kInitialDataBytes = 1 << 20;
    static constexpr std::size_t kMinGrowthBytes = 64 * 1024;

    ReadStatus feed(ReadBuffer& buffer, bool eof);

    // While the reader waits for data bytes and the buffer is empty, the caller may read straight into this
    // span (never empty then) and report the count with commit_direct; otherwise the span is empty.
    std::span<char> direct_space();
    void commit_direct(std::size_t n) noexcept {
        filled_ += n;
        remaining_ -= n;
    }

    std::string take_data();
    const ClientError& error() const noexcept { return error_; }

private:
    enum class Step { First, Status, DrainAfterNoauth, Length, Data, Trailer, Finished };
    ReadStatus fail(IoError error);
    ReadStatus fail_line();

    Step step_ = Step::First;
    LineReader line_;
    std::uint64_t remaining_ = 0;
    std::size_t trailer_left_ = 2;
    std::string data_;
    std::size_t filled_ = 0;
    ClientError error_{ErrorKind::Connection, {}};
};

}  // namespace kelvane
