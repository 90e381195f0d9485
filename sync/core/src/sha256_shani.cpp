// SHA-256 block compression with the Intel SHA extensions. Built with -msha -msse4.1 for this file
// only; sha256_shani_supported() guards every call, so other CPUs never execute these instructions.

#include "sync_core/detail/sha256_backend.hpp"

#include <cpuid.h>
#include <immintrin.h>

namespace sync_common::detail {
namespace {

alignas(16) constexpr std::uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

bool detect() noexcept {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const bool ssse3 = (c & (1u << 9)) != 0;
    const bool sse41 = (c & (1u << 19)) != 0;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    const bool sha = (b & (1u << 29)) != 0;
    return ssse3 && sse41 && sha;
}

// Four rounds; `w` holds the message words of this group.
#define KELVANE_SHA_ROUNDS4(w, group)                                                                         \
    do {                                                                                                      \
        __m128i msg = _mm_add_epi32(                                                                          \
            (w), _mm_load_si128(reinterpret_cast<const __m128i*>(kRound + 4 * (group))));                     \
        state1 = _mm_sha256rnds2_epu32(state1, state0, msg);                                                  \
        msg = _mm_shuffle_epi32(msg, 0x0E);                                                                   \
        state0 = _mm_sha256rnds2_epu32(state0, state1, msg);                                                  \
    } while (0)

// Next schedule vector from the previous four (oldest first).
inline __m128i schedule(__m128i w0, __m128i w1, __m128i w2, __m128i w3) {
    return _mm_sha256msg2_epu32(_mm_add_epi32(_mm_sha256msg1_epu32(w0, w1), _mm_alignr_epi8(w3, w2, 4)), w3);
}

}  // namespace

bool sha256_shani_supported() noexcept {
    static const bool supported = detect();
    return supported;
}

void sha256_compress_shani(std::uint32_t* state, const std::uint8_t* data, std::size_t blocks) {
    const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);

    // The instructions keep the state as ABEF / CDGH.
    __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
    __m128i state1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
    tmp = _mm_shuffle_epi32(tmp, 0xB1);
    state1 = _mm_shuffle_epi32(state1, 0x1B);
    __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);
    state1 = _mm_blend_epi16(state1, tmp, 0xF0);

    for (; blocks != 0; --blocks, data += 64) {
        const __m128i abef = state0;
        const __m128i cdgh = state1;

        __m128i w0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data)), byte_swap);
        __m128i w1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16)), byte_swap);
        __m128i w2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 32)), byte_swap);
        __m128i w3 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 48)), byte_swap);

        KELVANE_SHA_ROUNDS4(w0, 0);
        KELVANE_SHA_ROUNDS4(w1, 1);
        KELVANE_SHA_ROUNDS4(w2, 2);
        KELVANE_SHA_ROUNDS4(w3, 3);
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

    tmp = _mm_shuffle_epi32(state0, 0x1B);
    state1 = _mm_shuffle_epi32(state1, 0xB1);
    state0 = _mm_blend_epi16(tmp, state1, 0xF0);
    state1 = _mm_alignr_epi8(state1, tmp, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), state0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), state1);
}

#undef KELVANE_SHA_ROUNDS4

}  // namespace sync_common::detail
