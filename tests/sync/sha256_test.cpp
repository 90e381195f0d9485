/*
 * Checks the SHA-256 code in two ways: each block-compression backend is run through the same
 * known digests, then the streaming context API is tested directly. The backend suite is
 * value-parameterized. It hashes through detail::sha256_bytes_with using the chosen compress
 * function, so only that function changes between the portable and shani runs. The shani backend
 * is skipped at run time on CPUs without the extensions. The TEST cases use the default
 * sha256_bytes and the init/update/final/transform calls. They check piecewise feeding, the
 * context's counters, a single hand-padded block and hex formatting.
 */
#include "sync_core/sha256.hpp"

#include "sync_core/detail/sha256_backend.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace sync_common;
using sync_common::detail::Sha256Compress;

// An unavailable backend is still instantiated and then skipped in SetUp, so the list of tests is
// the same on every machine.
struct Backend {
    const char* name;
    Sha256Compress compress;
    bool available;
};

// Lets gtest print the backend's name in failure messages instead of the struct's raw bytes.
void PrintTo(const Backend& b, std::ostream* os) { *os << b.name; }

// Whether the CPU supports shani is read at run time, each time the suite is instantiated.
std::vector<Backend> backends() {
    return {{"portable", &detail::sha256_compress_portable, true},
            {"shani", &detail::sha256_compress_shani, detail::sha256_shani_supported()}};
}

class Sha256Backends : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        // A skip in SetUp means the test body never calls a compress function the CPU cannot run.
        if (!GetParam().available) GTEST_SKIP() << "CPU lacks the SHA extensions";
    }
    std::string hex(std::string_view message) const {
        return sha256_hex(detail::sha256_bytes_with(GetParam().compress, message));
    }
};

struct Vector {
    std::string message;
    const char* digest;
};

TEST_P(Sha256Backends, NistVectors) {
    const std::vector<Vector> vectors = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopq"
         "rstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    // The streamed length tells the vectors apart in a failure, including the million-byte one.
    for (const Vector& v : vectors) EXPECT_EQ(hex(v.message), v.digest) << "length " << v.message.size();
}

// Lengths around the padding boundaries (55/56 bytes: length field fits or spills into a new block).
TEST_P(Sha256Backends, BlockBoundaryLengths) {
    // Messages of 55 bytes leave room for the 0x80 byte and the 8-byte length in one block (55 + 1
    // + 8 = 64); 56 forces a second block. Lengths 119 and 120 repeat this one block later (119 +
    // 1 + 8 = 128).
    const std::vector<std::pair<std::size_t, const char*>> cases = {
        {1, "084fed08b978af4d7d196a7446a86b58009e636b611db16211b65a9aadff29c5"},
        {55, "e7313d333c272e639f790978283f9eb392e843d0f29b7016828bb1daa4aac70b"},
        {56, "4324d65f3c103567f5589c710bc08f8523f929a9272e3af36fc968e52abc6c27"},
        {57, "35df609437dcfea3279283ab79fd554e2bf78f8f7ae2de532d8ee300b09e8f73"},
        {63, "81c80242132f230c3bd41b3e63bbcff16107339549214a99614ff26664625055"},
        {64, "39e3d7b6b5d075d37d053ad89b24b41bef4f3c29760c84447cab3f3be1882241"},
        {65, "aacca6ff74fdbb296d165a45cecfa04e5127bc008770fbbdd48006f2d2fae95e"},
        {119, "9ce7368e4daf32341631b492e80359dc9f594b48453cd0dd5bf0b19279cc177e"},
        {120, "7836b787757e95e58b3ca5aec90b1b004e8deba1e50e9675af9cabf1a13a04b5"},
        {127, "a8d23e75d936f303d248888d9b165ee543f4cbafcad3c9dd2a79bd84faa11d07"},
        {128, "d2742f1f4ac6bb7ca2b239ee18402ba8b3f9f8e652d2a72973c2b9ba11c08cf6"},
        {129, "307f8fc2c1622b92762e818d39a185d4d667ad49a4b07ceae1f4afa008a93ec4"},
        {100000, "d96bab6a55ee326ba206dd4a85a6e95e14360d7fabbf448f03e689c24382b7d0"},
    };
    for (const auto& [n, digest] : cases) EXPECT_EQ(hex(sync_test::pattern_bytes(n)), digest) << "length " << n;
}

// The name generator makes each test's name end in the backend's name.
INSTANTIATE_TEST_SUITE_P(All, Sha256Backends, ::testing::ValuesIn(backends()),
                         [](const ::testing::TestParamInfo<Backend>& p) { return std::string(p.param.name); });

// Feeding a message in pieces of any size gives the same digest as one call.
TEST(Sha256, PiecewiseUpdatesMatchOneShot) {
    const std::string message = sync_test::pattern_bytes(300);
    const std::string expected = sha256_hex(sha256_bytes(message));
    // The piece sizes straddle the 64-byte block size. Size 299 gives pieces of 299 and 1, and the
    // min clips the last piece at the message's end.
    for (std::size_t piece : {1u, 3u, 55u, 63u, 64u, 65u, 128u, 299u}) {
        Sha256Context ctx;
        sha256_init(ctx);
        for (std::size_t at = 0; at < message.size(); at += piece)
            sha256_update(ctx, message.data() + at, std::min(piece, message.size() - at));
        EXPECT_EQ(sha256_hex(sha256_final(ctx)), expected) << "piece " << piece;
    }
}

// With 130 bytes, two full blocks are compressed (128 bytes = 1024 bits) and 2 bytes stay
// buffered. So bit_count grows only as blocks are compressed, not for buffered bytes.
TEST(Sha256, ContextCountsBitsPerCompressedBlock) {
    Sha256Context ctx;
    sha256_init(ctx);
    const std::string message = sync_test::pattern_bytes(130);
    sha256_update(ctx, message.data(), message.size());
    EXPECT_EQ(ctx.bit_count, 1024u);
    EXPECT_EQ(ctx.block_len, 2u);
}

// The block holds "abc", the 0x80 end marker and the bit length 24 (3 bytes × 8) in its last byte.
// One transform from the initial state must yield the first and last words of the "abc" digest.
// The transform empties block_len but adds nothing to bit_count.
TEST(Sha256, TransformCompressesTheHeldBlockOnly) {
    // A hand-padded "abc" block compressed once gives the digest's state.
    Sha256Context ctx;
    sha256_init(ctx);
    ctx.block = {};
    ctx.block[0] = 'a';
    ctx.block[1] = 'b';
    ctx.block[2] = 'c';
    ctx.block[3] = 0x80;
    ctx.block[63] = 24;
    sha256_transform(ctx);
    EXPECT_EQ(ctx.state[0], 0xba7816bfu);
    EXPECT_EQ(ctx.state[7], 0xf20015adu);
    EXPECT_EQ(ctx.block_len, 0u);
    EXPECT_EQ(ctx.bit_count, 0u);
}

// Each byte must print as two digits, so 32 bytes give exactly 64 characters.
TEST(Sha256, HexKeepsLeadingZeros) {
    Sha256Digest digest{};
    digest[0] = 0x0a;
    digest[31] = 0xf0;
    EXPECT_EQ(sha256_hex(digest), "0a" + std::string(60, '0') + "f0");
}

}  // namespace
