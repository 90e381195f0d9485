#pragma once
// How the reply targets hand a peer's bytes to a reader: all it can take at once, one byte at a time, or in pieces
// whose sizes follow from a seed that the input chooses. A peer's bytes may arrive split anywhere, so a reader must
// come to the same end whichever way they are delivered.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "core/read_buffer.hpp"
#include "core/reply_reader.hpp"
#include "fuzz_check.hpp"

namespace kelvane::fuzz {

class Pieces {
public:
    enum class Mode { whole, byte_by_byte, seeded };

    Pieces(Mode mode, std::uint8_t seed) noexcept : mode_(mode), state_(0x9E3779B9u * (seed + 1u)) {}

    // The size of the next piece, between 1 and `available` (which must not be 0).
    std::size_t next(std::size_t available) noexcept {
        switch (mode_) {
        case Mode::whole: return available;
        case Mode::byte_by_byte: return 1;
        case Mode::seeded: break;
        }
        // Mostly small pieces, so that splits land inside lines and numbers, now and then a large one.
        const std::uint32_t r = step();
        const std::size_t size = (r & 7u) == 0 ? 4096 : 1 + (r >> 8) % 13;
        return size < available ? size : available;
    }

    // Whether the reader's own data buffer is filled directly when it offers one, as a driver may do.
    bool direct() noexcept {
        switch (mode_) {
        case Mode::whole: return true;
        case Mode::byte_by_byte: return false;
        case Mode::seeded: break;
        }
        return (step() & 1u) != 0;
    }

private:
    std::uint32_t step() noexcept {  // xorshift32
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }

    Mode mode_;
    std::uint32_t state_;
};

// Runs `reader` over `input` as a connection would, until it is done or fails: when it needs more, the next piece goes
// into the reader's own data space (when it offers one and the buffer is empty, and the pieces say so) or into the
// buffer. Afterwards `buffer` and `at` show what is left for the next reader.
template <class Reader>
ReadStatus drive(Reader& reader, ReadBuffer& buffer, std::string_view input, std::size_t& at, Pieces& pieces) {
    const auto deliver = [&](std::span<char> room) {
        const std::size_t n = pieces.next(std::min(room.size(), input.size() - at));
        std::memcpy(room.data(), input.data() + at, n);
        at += n;
        return n;
    };
    for (;;) {
        const bool eof = at == input.size();
        const ReadStatus status = reader.feed(buffer, eof);
        if (status != ReadStatus::NeedMore) return status;
        // Told that the stream has ended, a reader must finish one way or the other.
        FUZZ_CHECK(!eof);
        if constexpr (requires { reader.direct_space(); }) {
            const auto direct = reader.direct_space();
            if (!direct.empty() && buffer.empty() && pieces.direct()) {
                reader.commit_direct(deliver(direct));
                continue;
            }
        }
        const auto space = buffer.space();
        // Asking for more with a full buffer would leave a driver waiting for ever.
        FUZZ_CHECK(!space.empty());
        buffer.commit(deliver(space));
    }
}

// The bytes a finished reader leaves for the next one: those still in the buffer and those not delivered yet.
inline std::string left_over(const ReadBuffer& buffer, std::string_view input, std::size_t at) {
    const auto rest = buffer.data();
    return std::string(rest.data(), rest.size()).append(input.substr(at));
}

// Feeds the stream whole, byte by byte and in pieces from the seed (`feed` takes the Pieces and returns a comparable
// outcome), checks that every way ends alike, and returns the outcome for the caller's own checks.
template <class Feed>
auto feed_every_way(std::uint8_t seed, Feed feed) {
    auto whole = feed(Pieces(Pieces::Mode::whole, seed));
    FUZZ_CHECK(feed(Pieces(Pieces::Mode::byte_by_byte, seed)) == whole);
    FUZZ_CHECK(feed(Pieces(Pieces::Mode::seeded, seed)) == whole);
    return whole;
}

}  // namespace kelvane::fuzz
