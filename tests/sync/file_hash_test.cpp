/*
 * Checks the whole-file SHA-256 and the fast hash of files written to a per-test temporary folder
 * against digests of the same bytes computed in memory. Below 65536 bytes the fast hash is the
 * whole digest. From 65536 bytes it is the digest of the two-window message that
 * expected_fast_hash builds. A file that cannot be opened gives empty text from both.
 */
#include "path_hash.hpp"
#include "sync_core/sha256.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

namespace {

using namespace sync_common;
using sync_test::compute_fast_hash;
using sync_test::pattern_bytes;
using sync_test::sha256_file;
using sync_test::write_file;

std::string hex_of(std::string_view bytes) { return sha256_hex(sha256_bytes(bytes)); }

// The two-window message: first 8192 bytes, last 8192 bytes, "_", the size in decimal.
std::string expected_fast_hash(const std::string& content, std::uint64_t size) {
    // For 70000 bytes the message is bytes 0 to 8191, then bytes 61808 to 69999, then "_70000":
    // 16390 bytes in all. The content must hold at least 8192 bytes.
    std::string message = content.substr(0, 8192);
    message.append(content, content.size() - 8192, 8192);
    message.push_back('_');
    message.append(std::to_string(size));
    return hex_of(message);
}

class FileHash : public ::testing::Test {
protected:
    sync_test::TempDir dir;
};

TEST_F(FileHash, WholeFileDigestAcrossReadChunks) {
    // Sizes around the 32 KiB read size, including exact multiples (they end with an empty read).
    for (std::size_t n : {0u, 1u, 32767u, 32768u, 32769u, 65536u, 100000u}) {
        const std::string content = pattern_bytes(n);
        const auto path = dir.path() / (std::to_string(n) + ".bin");
        write_file(path, content);
        EXPECT_EQ(sha256_file(path), hex_of(content)) << n;
    }
}

TEST_F(FileHash, FastHashSwitchesFormAt65536Bytes) {
    struct Case {
        std::size_t size;
        bool whole;
    };
    // 65535 and 65536 pin the switch: one byte more turns the whole digest into the window form.
    for (const Case c : {Case{0, true}, Case{1000, true}, Case{65535, true}, Case{65536, false}, Case{70000, false}}) {
        const std::string content = pattern_bytes(c.size);
        const auto path = dir.path() / (std::to_string(c.size) + ".bin");
        write_file(path, content);
        const std::string expected = c.whole ? hex_of(content) : expected_fast_hash(content, c.size);
        EXPECT_EQ(compute_fast_hash(path, c.size), expected) << c.size;
        if (c.whole) {
            EXPECT_EQ(compute_fast_hash(path, c.size), sha256_file(path));
        }
    }
}

TEST_F(FileHash, FastHashReadsOnlyTheWindowsAndUsesTheGivenSize) {
    std::string a = pattern_bytes(200000);
    std::string b = a;
    // Of 200000 bytes the windows are 0 to 8191 and 191808 to 199999, so byte 100000 changes only
    // the whole digest.
    b[100000] ^= 0x55;  // differs only between the windows
    write_file(dir.path() / "a", a);
    write_file(dir.path() / "b", b);
    EXPECT_EQ(compute_fast_hash(dir.path() / "a", a.size()), compute_fast_hash(dir.path() / "b", b.size()));
    EXPECT_NE(sha256_file(dir.path() / "a"), sha256_file(dir.path() / "b"));
    // The size text comes from the caller, not from the file.
    EXPECT_EQ(compute_fast_hash(dir.path() / "a", 300000), expected_fast_hash(a, 300000));
}

TEST_F(FileHash, UnopenableFilesGiveEmptyText) {
    EXPECT_EQ(sha256_file(dir.path() / "missing"), "");
    EXPECT_EQ(compute_fast_hash(dir.path() / "missing", 10), "");
    EXPECT_EQ(compute_fast_hash(dir.path() / "missing", 100000), "");
    EXPECT_EQ(sha256_file(dir.path()), "");  // a folder holds no bytes to hash
}

TEST_F(FileHash, NonAsciiNamesHashLikeAnyOther) {
    // The name is built from UTF-8 through u8path and lies in a subfolder, which write_file has to
    // create for the hashes to match.
    const auto path = dir.path() / sync_test::u8path("数据/文件 ü.bin");
    write_file(path, "hello");
    EXPECT_EQ(sha256_file(path), hex_of("hello"));
    EXPECT_EQ(compute_fast_hash(path, 5), hex_of("hello"));
}

}  // namespace
