#pragma once
// A MessagePack writer: each value gets the smallest format that holds it, multi-byte fields big-endian.
// It writes formats only; which Python value becomes which format is the encoder's business.

#include "core/byte_buffer.hpp"

#include <bit>
#include <cstdint>
#include <string_view>

namespace kelvane {

// Length fields of the str, bin, array and map formats hold at most this.
inline constexpr std::uint64_t msgpack_max_length = 0xFFFFFFFFu;

class MsgpackWriter {
public:
    explicit MsgpackWriter(ByteBuffer& out) noexcept : out_(out) {}

    void nil() { out_.push_back(static_cast<char>(0xC0)); }
    void boolean(bool value) { out_.push_back(static_cast<char>(value ? 0xC3 : 0xC2)); }

    void unsigned_integer(std::uint64_t value) {
        if (value <= 0x7F) {
            out_.push_back(static_cast<char>(value));
        } else if (value <= 0xFF) {
            put(0xCC, static_cast<std::uint8_t>(value));
        } else if (value <= 0xFFFF) {
            put(0xCD, static_cast<std::uint16_t>(value));
        } else if (value <= 0xFFFFFFFFu) {
            put(0xCE, static_cast<std::uint32_t>(value));
        } else {
            put(0xCF, value);
        }
    }

    void signed_integer(std::int64_t value) {
        if (value >= 0) return unsigned_integer(static_cast<std::uint64_t>(value));
        if (value >= -32) {
            out_.push_back(static_cast<char>(value));  // negative fixint: the value's own low byte
        } else if (value >= INT8_MIN) {
            put(0xD0, static_cast<std::uint8_t>(value));
        } else if (value >= INT16_MIN) {
            put(0xD1, static_cast<std::uint16_t>(value));
        } else if (value >= INT32_MIN) {
            put(0xD2, static_cast<std::uint32_t>(value));
        } else {
            put(0xD3, static_cast<std::uint64_t>(value));
        }
    }

    // Always float 64, so that a double survives the trip unchanged (1.0 stays a float).
    void float64(double value) { put(0xCB, std::bit_cast<std::uint64_t>(value)); }

    // The header functions take lengths up to msgpack_max_length; callers refuse longer ones first.
    void str_header(std::uint32_t length) {
        if (length <= 31) {
            out_.push_back(static_cast<char>(0xA0 | length));
        } else if (length <= 0xFF) {
            put(0xD9, static_cast<std::uint8_t>(length));
        } else if (length <= 0xFFFF) {
            put(0xDA, static_cast<std::uint16_t>(length));
        } else {
            put(0xDB, length);
        }
    }

    // bin 8 even for the empty byte string: there is no fixbin.
    void bin_header(std::uint32_t length) {
        if (length <= 0xFF) {
            put(0xC4, static_cast<std::uint8_t>(length));
        } else if (length <= 0xFFFF) {
            put(0xC5, static_cast<std::uint16_t>(length));
        } else {
            put(0xC6, length);
        }
    }

    void array_header(std::uint32_t count) { container_header(0x90, 0xDC, 0xDD, count); }
    void map_header(std::uint32_t count) { container_header(0x80, 0xDE, 0xDF, count); }

    void raw(std::string_view bytes) { out_.append(bytes); }

private:
    void container_header(unsigned fix, unsigned marker16, unsigned marker32, std::uint32_t count) {
        if (count <= 15) {
            out_.push_back(static_cast<char>(fix | count));
        } else if (count <= 0xFFFF) {
            put(marker16, static_cast<std::uint16_t>(count));
        } else {
            put(marker32, count);
        }
    }

    template <class Unsigned>
    void put(unsigned marker, Unsigned value) {
        char* at = out_.extend(1 + sizeof(Unsigned));
        at[0] = static_cast<char>(marker);
        for (std::size_t i = 0; i < sizeof(Unsigned); ++i) {
            at[1 + i] = static_cast<char>(value >> (8 * (sizeof(Unsigned) - 1 - i)));
        }
    }

    ByteBuffer& out_;
};

}  // namespace kelvane
