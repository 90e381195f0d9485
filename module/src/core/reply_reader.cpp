/*
 * Parses the data server's replies out of a ReadBuffer without doing any I/O. LineReader gathers
 * one line, capped in size and checked as UTF-8. AuthReplyReader and ReplyReader step through
 * their lines with it, resetting it after each one. ReplyReader then copies the declared number of
 * data bytes into a string that grows as they arrive, and skips the two closing bytes. A feed
 * returns NeedMore when the buffer runs dry mid-step; the step, the partial line and the data
 * counters carry over to the next call.
 */
#include "core/reply_reader.hpp"

#include "core/utf8.hpp"

#include <algorithm>
#include <cstring>

namespace kelvane {

namespace {

// An empty line also ends a reply: it comes only from a feed at the end of the stream with nothing
// left to read.
bool is_blank_line(const std::string& line) noexcept { return line == "\n" || line == "\r\n"; }

}  // namespace

std::optional<std::uint64_t> parse_data_length(std::string_view text) noexcept {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    // A bare "+" or empty text is no length.
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Refuses before multiplying: with value 1844674407370955161, digit 5 gives exactly 2^64 -
        // 1, while digit 6 fails because (2^64 - 1 - 6) / 10 is 1844674407370955160.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

ReadStatus LineReader::feed(ReadBuffer& buffer, bool eof) {
    const auto bytes = buffer.data();
    const auto* newline = static_cast<const char*>(std::memchr(bytes.data(), '\n', bytes.size()));
    const std::size_t take = newline ? static_cast<std::size_t>(newline - bytes.data()) + 1 : bytes.size();
    // Counts the part gathered in earlier calls and checks before appending, so a 60 KiB partial
    // line plus 5 KiB more fails.
    if (line_.size() + take > kMaxLineBytes) {
        error_ = IoError::with_text(IoErrorKind::InvalidData, kLineTooLongText);
        return ReadStatus::Failed;
    }
    line_.append(bytes.data(), take);
    buffer.consume(take);
    // At the end of the stream a line without a newline is finished as it is, possibly empty.
    if (!newline && !eof) return ReadStatus::NeedMore;
    // Checked only once the line is whole, so a multibyte character split across two reads is not
    // refused.
    if (!is_valid_utf8(line_)) {
        error_ = IoError::with_text(IoErrorKind::InvalidData, kInvalidUtf8Text);
        return ReadStatus::Failed;
    }
    return ReadStatus::Done;
}

ReadStatus AuthReplyReader::feed(ReadBuffer& buffer, bool eof) {
    while (step_ != Step::Finished) {
        const ReadStatus s = line_.feed(buffer, eof);
        if (s == ReadStatus::NeedMore) return s;
        if (s == ReadStatus::Failed) {
            error_ = line_.error();
            return s;
        }
        switch (step_) {
        case Step::First: step_ = Step::Status; break;
        case Step::Status:
            status_ = std::string(trim_white_space(line_.line()));
            step_ = Step::Rest;
            break;
        case Step::Rest:
            // Lines between the status and the closing empty or blank one are dropped.
            if (line_.line().empty() || is_blank_line(line_.line())) step_ = Step::Finished;
            break;
        case Step::Finished: break;
        }
        line_.reset();
    }
    return ReadStatus::Done;
}

ReadStatus ReplyReader::fail(IoError error) {
    error_ = classify_io_error(std::move(error));
    return ReadStatus::Failed;
}

ReadStatus ReplyReader::fail_line() { return fail(line_.error()); }

ReadStatus ReplyReader::feed(ReadBuffer& buffer, bool eof) {
    for (;;) {
        switch (step_) {
        case Step::First:
        case Step::Status:
        case Step::DrainAfterNoauth:
        case Step::Length: {
            const ReadStatus s = line_.feed(buffer, eof);
            if (s == ReadStatus::NeedMore) return s;
            if (s == ReadStatus::Failed) return fail_line();
            const std::string& line = line_.line();
            if (step_ == Step::First) {
                step_ = Step::Status;
            } else if (step_ == Step::Status) {
                // The first line is skipped unread. A "noauth" status carries no length or data,
                // only lines up to a blank one, and then fails as an authentication error.
                step_ = trim_white_space(line) == "noauth" ? Step::DrainAfterNoauth : Step::Length;
            } else if (step_ == Step::DrainAfterNoauth) {
                if (line.empty() || is_blank_line(line)) {
                    error_ = ClientError{ErrorKind::Authentication, "Authentication required"};
                    return ReadStatus::Failed;
                }
            } else {
                const auto length = parse_data_length(trim_white_space(line));
                if (!length) return fail(IoError::with_text(IoErrorKind::InvalidData, kInvalidLengthText));
                if (*length > data_.max_size()) {
                    return fail(IoError::with_text(IoErrorKind::InvalidData, kLengthTooLargeText));
                }
                remaining_ = *length;
                // A declared length of 3 MiB starts the string at 1 MiB. A length of 0 leaves it
                // empty, and the next pass goes straight to Trailer.
                data_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, kInitialDataBytes)));
                filled_ = 0;
                step_ = Step::Data;
            }
            line_.reset();
            break;
        }
        case Step::Data: {
            if (remaining_ == 0) {
                step_ = Step::Trailer;
                break;
            }
            const auto bytes = buffer.data();
            if (bytes.empty()) {
                if (eof) return fail(IoError::with_text(IoErrorKind::UnexpectedEof, kEarlyEofText));
                return ReadStatus::NeedMore;
            }
            // Takes at most what remains, what is buffered and the room left; bytes past the data
            // stay buffered for the trailer or the next reply.
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, bytes.size()));
            auto room = direct_space();
            const std::size_t copied = std::min(n, room.size());
            std::memcpy(room.data(), bytes.data(), copied);
            commit_direct(copied);
            buffer.consume(copied);
            break;
        }
        case Step::Trailer: {
            const auto bytes = buffer.data();
            // The two closing bytes are consumed without being checked.
            const std::size_t n = std::min(trailer_left_, bytes.size());
            buffer.consume(n);
            trailer_left_ -= n;
            if (trailer_left_ == 0) {
                step_ = Step::Finished;
                return ReadStatus::Done;
            }
            if (eof) return fail(IoError::with_text(IoErrorKind::UnexpectedEof, kEarlyEofText));
            return ReadStatus::NeedMore;
        }
        case Step::Finished: return ReadStatus::Done;
        }
    }
}

std::span<char> ReplyReader::direct_space() {
    if (step_ != Step::Data || remaining_ == 0) return {};
    if (filled_ == data_.size()) {
        // Grow geometrically, but never past what is still to come.
        const std::size_t growth = std::max(kMinGrowthBytes, data_.size());
        const auto add = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, growth));
        data_.resize(data_.size() + add);
    }
    // Room never exceeds what remains, so filled_ stops exactly at the declared length.
    const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, data_.size() - filled_));
    return {data_.data() + filled_, room};
}

std::string ReplyReader::take_data() {
    data_.resize(filled_);
    return std::move(data_);
}

}  // namespace kelvane
