// SHA-256 block compression with the Intel SHA extensions. Built with -msha -msse4.1 for this file
// only; sha256_shani_supported() guards every call, so other CPUs never execute these instructions.

#include "sync_core/detail/sha256_backend.hpp"

#include <cpuid.h>
#include <immintrin.h>

namespace sync_common::detail {
namespace {

// Asks cpuid leaf 1 and then leaf 7 subleaf 0; when the CPU lacks a leaf the helper returns 0 and
// support is reported as absent.
bool detect() noexcept {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const bool ssse3 = (c & (1u << 9)) != 0;
    const bool sse41 = (c & (1u << 19)) != 0;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    const bool sha = (b & (1u << 29)) != 0;
    // All three are required, since the compressor below uses byte shuffles, blends and SHA
    // instructions.
    return ssse3 && sse41 && sha;
}

// Four rounds; `w` holds the message words of this group.
#define KELVANE_SHA_ROUNDS4(w, group)                                                                             \
    do {                                                                                                          \
        __m128i msg = _mm_add_epi32((w), _mm_load_si128(reinterpret_cast<const __m128i*>(kRound + 4 * (group)))); \
        state1 = _mm_sha256rnds2_epu32(state1, state0, msg);                                                      \
        msg = _mm_shuffle_epi32(msg, 0x0E);                                                                       \
        state0 = _mm_sha256rnds2_epu32(state0, state1, msg);                                                      \
    } while (0)

// Next schedule vector from the previous four (oldest first).
inline __m128i schedule(__m128i w0, __m128i w1, __m128i w2, __m128i w3) {
    // Derives the next four message words from the previous sixteen held in the four vectors.
    return _mm_sha256msg2_epu32(_mm_add_epi32(_mm_sha256msg1_epu32(w0, w1), _mm_alignr_epi8(w3, w2, 4)), w3);
}

}  // namespace

bool sha256_shani_supported() noexcept {
    // Detected once on the first call; later calls read the cached result.
    static const bool supported = detect();
    return supported;
}

void sha256_compress_shani(std::uint32_t* state, const std::uint8_t* data, std::size_t blocks) {
    const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);

    // The instructions keep the state as ABEF / CDGH.
    __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
    // Unaligned loads accept any alignment of state; the shuffles below rearrange its eight words
    // into the two registers the rounds work on.
    __m128i state1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
    tmp = _mm_shuffle_epi32(tmp, 0xB1);
    state1 = _mm_shuffle_epi32(state1, 0x1B);
    __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);
    state1 = _mm_blend_epi16(state1, tmp, 0xF0);

    for (; blocks != 0; --blocks, data += 64) {
        // Kept so that the block's result can be added back onto the state it started from.
        const __m128i abef = state0;
        const __m128i cdgh = state1;

        // Each 16-byte load passes through the byte_swap shuffle before the rounds, giving four
        // message words per register.
        __m128i w0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data)), byte_swap);
        __m128i w1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16)), byte_swap);
        __m128i w2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 32)), byte_swap);
        __m128i w3 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 48)), byte_swap);

        // Groups 0 to 3 use the block's own words; each group covers four of the 64 rounds.
        KELVANE_SHA_ROUNDS4(w0, 0);
        KELVANE_SHA_ROUNDS4(w1, 1);
        KELVANE_SHA_ROUNDS4(w2, 2);
        KELVANE_SHA_ROUNDS4(w3, 3);
        // Each step overwrites the oldest schedule vector with the next one, so w0 to w3 rotate as
        // a window of the last sixteen words; three passes cover groups 4 to 15.
        for (int group = 4; group < 16; group += 4) {
            w0 = schedule(w0, w1, w2, w3);
            KELVANE_SHA_ROUNDS4(w0, group);
            w1 = schedule(w1, w2, w3, w0);
            KELVANE_SHA_ROUNDS4(w1, group + 1);
            w2 = schedule(w2, w3, w0, w1);
            KELVANE_SHA_ROUNDS4(w2, group + 2);
            w3 = schedule(w3, w0, w1, w2);
            KELVANE_SHA_ROUNDS4(w3, group + 3);
        }

        state0 = _mm_add_epi32(state0, abef);
        state1 = _mm_add_epi32(state1, cdgh);
    }

    // Undoes the rearrangement made at entry, so state is stored back in the word order the
    // portable compressor uses.
    tmp = _mm_shuffle_epi32(state0, 0x1B);
    state1 = _mm_shuffle_epi32(state1, 0xB1);
    state0 = _mm_blend_epi16(tmp, state1, 0xF0);
    state1 = _mm_alignr_epi8(state1, tmp, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), state0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), state1);
}

#undef KELVANE_SHA_ROUNDS4

}  // namespace sync_common::detail
