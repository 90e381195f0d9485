/*
 * Computes SHA-256 digests through a block compressor chosen once per process: the SHA-extension
 * one when the CPU reports support, the portable one otherwise. A Sha256Context carries the
 * chaining state, a partly filled 64-byte block and the count of bits already compressed;
 * sha256_init sets it up, sha256_update feeds it, and sha256_final pads and reads out the digest,
 * after which the context needs sha256_init again. sha256_hex spells a digest in lowercase hex.
 */
#include "sync_core/sha256.hpp"

#include "sync_core/detail/sha256_backend.hpp"

#include <algorithm>
#include <cstring>

namespace sync_common {
namespace detail {
namespace {

constexpr std::array<std::uint32_t, 8> kInitialState = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// Every call passes n from 2 to 25, so x << (32 - n) never shifts by 32.
constexpr std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

std::uint32_t load_be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

Sha256Compress choose_compress() noexcept {
    return sha256_shani_supported() ? &sha256_compress_shani : &sha256_compress_portable;
}

// A pending partial block is filled first, then whole blocks are compressed straight from the
// input and the rest is kept; with block_len 60 and 10 bytes, 4 bytes complete and compress the
// block, and the other 6 start the next one.
void update_with(Sha256Compress compress, Sha256Context& ctx, const std::uint8_t* data, std::size_t count) {
    // Same result as feeding the block one byte at a time, but whole blocks go straight from the input.
    if (ctx.block_len != 0) {
        const std::size_t take = std::min<std::size_t>(count, 64 - ctx.block_len);
        std::memcpy(ctx.block.data() + ctx.block_len, data, take);
        ctx.block_len += static_cast<std::uint32_t>(take);
        data += take;
        count -= take;
        // Still short of 64 bytes: the input ran out inside the pending block.
        if (ctx.block_len < 64) return;
        compress(ctx.state.data(), ctx.block.data(), 1);
        ctx.bit_count += 512;
        ctx.block_len = 0;
    }
    const std::size_t blocks = count / 64;
    if (blocks != 0) {
        compress(ctx.state.data(), data, blocks);
        ctx.bit_count += 512 * static_cast<std::uint64_t>(blocks);
        data += blocks * 64;
        count -= blocks * 64;
    }
    if (count != 0) {
        std::memcpy(ctx.block.data(), data, count);
        ctx.block_len = static_cast<std::uint32_t>(count);
    }
}

Sha256Digest final_with(Sha256Compress compress, Sha256Context& ctx) {
    const std::uint64_t total_bits = ctx.bit_count + 8 * std::uint64_t{ctx.block_len};
    std::size_t i = ctx.block_len;
    ctx.block[i++] = 0x80;
    // The 0x80 byte and the 8-byte length need 9 bytes, so with block_len 56 or more they cannot
    // share a block and an extra one is compressed. With block_len 55 the marker lands in byte 55
    // and the length fills bytes 56 to 63.
    if (i > 56) {
        std::memset(ctx.block.data() + i, 0, 64 - i);
        compress(ctx.state.data(), ctx.block.data(), 1);
        i = 0;
    }
    std::memset(ctx.block.data() + i, 0, 56 - i);
    ctx.bit_count = total_bits;
    // The total bit count goes in big-endian, most significant byte first.
    for (int b = 0; b < 8; ++b) ctx.block[56 + b] = static_cast<std::uint8_t>(total_bits >> (56 - 8 * b));
    compress(ctx.state.data(), ctx.block.data(), 1);

    Sha256Digest digest{};
    // Each state word is written out big-endian, giving the 32 digest bytes.
    for (std::size_t w = 0; w < 8; ++w)
        for (std::size_t b = 0; b < 4; ++b) digest[4 * w + b] = static_cast<std::uint8_t>(ctx.state[w] >> (24 - 8 * b));
    return digest;
}

}  // namespace

void sha256_compress_portable(std::uint32_t* state, const std::uint8_t* data, std::size_t blocks) {
    for (; blocks != 0; --blocks, data += 64) {
        std::uint32_t w[64];
        for (int t = 0; t < 16; ++t) w[t] = load_be32(data + 4 * t);
        for (int t = 16; t < 64; ++t) {
            const std::uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
            const std::uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
            w[t] = w[t - 16] + s0 + w[t - 7] + s1;
        }
        std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        for (int t = 0; t < 64; ++t) {
            const std::uint32_t big_s1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
            const std::uint32_t ch = (e & f) ^ (~e & g);
            const std::uint32_t t1 = h + big_s1 + ch + kRound[t] + w[t];
            const std::uint32_t big_s0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
            const std::uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
            const std::uint32_t t2 = big_s0 + maj;
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

// The static is initialised once on first use, thread-safe by the language rule, so every context
// in the process uses one compressor.
Sha256Compress sha256_active_compress() noexcept {
    static const Sha256Compress chosen = choose_compress();
    return chosen;
}

// For an empty view no memcpy is reached and only the padding block is compressed.
Sha256Digest sha256_bytes_with(Sha256Compress compress, std::string_view bytes) {
    Sha256Context ctx;
    sha256_init(ctx);
    update_with(compress, ctx, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return final_with(compress, ctx);
}

}  // namespace detail

// Compresses the buffered block once without changing block_len or bit_count.
void sha256_transform(Sha256Context& context) {
    detail::sha256_active_compress()(context.state.data(), context.block.data(), 1);
}

void sha256_init(Sha256Context& context) {
    context.state = detail::kInitialState;
    context.block_len = 0;
    context.bit_count = 0;
    context.block.fill(0);
}

void sha256_update(Sha256Context& context, const void* data, std::size_t count) {
    // The early return keeps a zero-length call from handing data to memcpy.
    if (count == 0) return;
    detail::update_with(detail::sha256_active_compress(), context, static_cast<const std::uint8_t*>(data), count);
}

Sha256Digest sha256_final(Sha256Context& context) {
    return detail::final_with(detail::sha256_active_compress(), context);
}

Sha256Digest sha256_bytes(std::string_view bytes) {
    return detail::sha256_bytes_with(detail::sha256_active_compress(), bytes);
}

std::string sha256_hex(const Sha256Digest& digest) {
    // High nibble first, so the byte 0x3f becomes "3f".
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(64, '0');
    for (std::size_t i = 0; i < digest.size(); ++i) {
        out[2 * i] = kDigits[digest[i] >> 4];
        out[2 * i + 1] = kDigits[digest[i] & 0x0f];
    }
    return out;
}

}  // namespace sync_common
