#pragma once
// SHA-256 (FIPS 180-4) with lower-case hex output.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sync_common {

using Sha256Digest = std::array<std::uint8_t, 32>;

// Running state of one digest; always a local of its caller.
struct Sha256Context {
    std::array<std::uint8_t, 64> block{};
    std::uint32_t block_len = 0;  // bytes held in `block`, 0..63 between calls
    std::uint64_t bit_count = 0;  // message bits already compressed
    std::array<std::uint32_t, 8> state{};
};

// Compresses the 64 bytes of `block` into `state`; leaves block_len and bit_count alone.
void sha256_transform(Sha256Context& context);
void sha256_init(Sha256Context& context);
void sha256_update(Sha256Context& context, const void* data, std::size_t count);
Sha256Digest sha256_final(Sha256Context& context);

Sha256Digest sha256_bytes(std::string_view bytes);
// 64 lower-case hex characters.
std::string sha256_hex(const Sha256Digest& digest);

}  // namespace sync_common
