#pragma once
// How the reply targets hand a peer's bytes to a reader: all it can take at once, one byte at a time, or in pieces
// whose sizes follow from a seed that the input chooses. A peer's bytes may arrive split anywhere, so a reader must
// come to the same end whichever way they are delivered.

#include "core/read_buffer.hpp"
#include "core/read_loop.hpp"
#include "core/reply_reader.hpp"
#include "fuzz_check.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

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

// Runs `reader` over `input` as both drivers do, through the read loop they share, until it is done or fails; the
// pieces stand for what each read of the socket returns, and the end of the stream is reported the way a socket
// reports it, by a read of nothing once everything was delivered. Afterwards `buffer` and `at` show what is left.
template <class Reader>
ReadStatus drive(Reader& reader, ReadBuffer& buffer, std::string_view input, std::size_t& at, Pieces& pieces) {
    ReadLoop<Reader> loop(reader, buffer);
    bool ended = false;
    for (;;) {
        const ReadStatus status = loop.advance();
        if (status != ReadStatus::NeedMore) return status;
        // Told that the stream has ended, a reader must finish one way or the other.
        FUZZ_CHECK(!ended);
        const auto space = loop.space();
        // Asking for more with nowhere to put it would leave a driver waiting for ever.
        FUZZ_CHECK(!space.empty());
        if (at == input.size()) {
            loop.arrived(0);
            ended = true;
            continue;
        }
        const std::size_t n = pieces.next(std::min(space.size(), input.size() - at));
        std::memcpy(space.data(), input.data() + at, n);
        at += n;
        loop.arrived(n);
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
