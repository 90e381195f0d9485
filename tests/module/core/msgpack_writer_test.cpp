/*
 * Checks that MsgpackWriter encodes each value with the shortest MessagePack format that holds it,
 * writing multi-byte lengths and numbers big-endian into the ByteBuffer it was given. Each case
 * runs its calls against a fresh writer and compares the buffer's bytes, as lowercase hex, with
 * the expected text, so several calls in one case are checked as one concatenated string. A
 * separate test appends to a ByteBuffer many times and checks nothing was lost or reordered.
 */
#include "core/msgpack_writer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <string>

namespace kelvane {
namespace {

// Two lowercase hex digits per byte, high nibble first; going through unsigned char keeps bytes
// from 0x80 up from turning negative, so 0xC0 gives "c0".
std::string hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

struct Case {
    const char* name;
    // A callable rather than a value, so one case can make several calls whose outputs are checked
    // back to back.
    std::function<void(MsgpackWriter&)> write;
    const char* expected;  // hex
};

// Shown in test listings instead of the record's bytes.
[[maybe_unused]] void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class MsgpackWriterFormats : public ::testing::TestWithParam<Case> {};

// The writer only writes into the buffer the test owns, which is read through view() once the
// calls are done.
TEST_P(MsgpackWriterFormats, ChoosesTheSmallestFormatBigEndian) {
    ByteBuffer buffer;
    MsgpackWriter writer(buffer);
    GetParam().write(writer);
    EXPECT_EQ(hex(buffer.view()), GetParam().expected);
}

// Used by the int64_min case: its magnitude is one more than the largest int64, and it encodes as
// d3 followed by 80 and seven zero bytes.
constexpr std::int64_t int64_min = std::numeric_limits<std::int64_t>::min();

INSTANTIATE_TEST_SUITE_P(
    Boundaries, MsgpackWriterFormats,
    ::testing::Values(Case{"nil", [](MsgpackWriter& w) { w.nil(); }, "c0"},
                      Case{"bools",
                           [](MsgpackWriter& w) {
                               w.boolean(false);
                               w.boolean(true);
                           },
                           "c2c3"},
                      Case{"fixint_top", [](MsgpackWriter& w) { w.unsigned_integer(127); }, "7f"},
                      Case{"uint8",
                           [](MsgpackWriter& w) {
                               // 128 is one past the positive fixint range, so it needs the cc
                               // prefix and one byte.
                               w.unsigned_integer(128);
                               w.unsigned_integer(255);
                           },
                           "cc80ccff"},
                      Case{"uint16",
                           [](MsgpackWriter& w) {
                               // 256 no longer fits one byte: cd then 01 00, most significant byte
                               // first.
                               w.unsigned_integer(256);
                               w.unsigned_integer(65535);
                           },
                           "cd0100cdffff"},
                      Case{"uint32", [](MsgpackWriter& w) { w.unsigned_integer(65536); }, "ce00010000"},
                      Case{"uint32_top", [](MsgpackWriter& w) { w.unsigned_integer(0xFFFFFFFFu); }, "ceffffffff"},
                      Case{"uint64", [](MsgpackWriter& w) { w.unsigned_integer(0x100000000u); }, "cf0000000100000000"},
                      Case{"uint64_top", [](MsgpackWriter& w) { w.unsigned_integer(~0ull); }, "cfffffffffffffffff"},
                      Case{"positive_signed_uses_unsigned", [](MsgpackWriter& w) { w.signed_integer(200); }, "ccc8"},
                      Case{"negative_fixint",
                           [](MsgpackWriter& w) {
                               // -1 and -32 are the two ends of the negative fixint range, written
                               // as the bare bytes ff and e0.
                               w.signed_integer(-1);
                               w.signed_integer(-32);
                           },
                           "ffe0"},
                      Case{"int8",
                           [](MsgpackWriter& w) {
                               // -33 leaves that range and takes d0 with its two's complement
                               // byte, df.
                               w.signed_integer(-33);
                               w.signed_integer(-128);
                           },
                           "d0dfd080"},
                      Case{"int16",
                           [](MsgpackWriter& w) {
                               // -129 needs two bytes after its prefix: d1 ff 7f.
                               w.signed_integer(-129);
                               w.signed_integer(-32768);
                           },
                           "d1ff7fd18000"},
                      Case{"int32", [](MsgpackWriter& w) { w.signed_integer(-32769); }, "d2ffff7fff"},
                      Case{"int64", [](MsgpackWriter& w) { w.signed_integer(-2147483649LL); }, "d3ffffffff7fffffff"},
                      Case{"int64_min", [](MsgpackWriter& w) { w.signed_integer(int64_min); }, "d38000000000000000"},
                      Case{"float_one_stays_float", [](MsgpackWriter& w) { w.float64(1.0); }, "cb3ff0000000000000"},
                      Case{"negative_zero", [](MsgpackWriter& w) { w.float64(-0.0); }, "cb8000000000000000"},
                      Case{"str_headers",
                           [](MsgpackWriter& w) {
                               // Lengths 0 to 31 fit in the one-byte fixstr header a0 to bf; 32
                               // and 255 take d9 plus one length byte.
                               w.str_header(0);
                               w.str_header(31);
                               w.str_header(32);
                               w.str_header(255);
                           },
                           "a0bfd920d9ff"},
                      Case{"str16_str32",
                           [](MsgpackWriter& w) {
                               w.str_header(256);
                               w.str_header(65536);
                           },
                           "da0100db00010000"},
                      Case{"bin_empty_is_bin8", [](MsgpackWriter& w) { w.bin_header(0); }, "c400"},
                      Case{"bin16_bin32",
                           [](MsgpackWriter& w) {
                               // Binary has no fixed-size form: even length 0 uses c4, and 256
                               // moves to c5 with a two-byte length.
                               w.bin_header(256);
                               w.bin_header(65536);
                           },
                           "c50100c600010000"},
                      Case{"arrays",
                           [](MsgpackWriter& w) {
                               // Arrays of 0 to 15 elements use the one-byte header 90 to 9f; 16
                               // takes dc with two length bytes.
                               w.array_header(0);
                               w.array_header(15);
                               w.array_header(16);
                           },
                           "909fdc0010"},
                      Case{"array32", [](MsgpackWriter& w) { w.array_header(65536); }, "dd00010000"},
                      Case{"maps",
                           [](MsgpackWriter& w) {
                               // Maps switch from fixmap to de at 16 and from de to df above
                               // 65535, as 65536 shows.
                               w.map_header(15);
                               w.map_header(65535);
                               w.map_header(65536);
                           },
                           "8fdeffffdf00010000"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// 10000 rounds of one push_back and one two-byte append give 30000 bytes, compared in one go
// against the same text built in a std::string.
TEST(ByteBuffer, GrowsAcrossManyAppendsKeepingContent) {
    ByteBuffer buffer;
    std::string expected;
    for (int i = 0; i < 10000; ++i) {
        // Letters cycle so that a chunk copied to the wrong place after the buffer grows shows up
        // as a mismatch.
        const char c = static_cast<char>('a' + i % 26);
        buffer.push_back(c);
        buffer.append("xy");
        expected += c;
        expected += "xy";
    }
    EXPECT_EQ(buffer.view(), expected);
}

}  // namespace
}  // namespace kelvane
