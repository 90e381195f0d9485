/*
 * Checks ReplyReader and AuthReplyReader against a ReadBuffer. feed_reply hands the reader its
 * input in chunks, either copied into the reader's own direct space or filled into the buffer, and
 * signals the end of the stream once every byte is handed over; it then reports the data, the
 * bytes left after the reply, or the reader's error. Each reply case runs at three chunk sizes, so
 * the outcome must not depend on how the bytes are split. Auth cases give the whole input at once
 * and check the status read and what stays buffered.
 */
#include "core/reply_reader.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace kelvane {
namespace {

struct Fed {
    ReadStatus status;
    std::string data;
    ClientError error;
    std::string left;  // bytes still in the buffer afterwards
};

// Feeds `input` `chunk` bytes at a time, then signals the end of the stream.
Fed feed_reply(const std::string& input, std::size_t chunk) {
    ReplyReader reader;
    ReadBuffer buffer;
    std::size_t at = 0;
    for (;;) {
        // The end is signalled only after the last byte is passed on, so a reply that is cut short
        // fails with "early eof" and not before.
        const bool eof = at >= input.size();
        const ReadStatus s = reader.feed(buffer, eof);
        if (s == ReadStatus::Done) {
            const auto rest = buffer.data();
            // What stays is what the buffer still holds followed by input never handed over, e.g.
            // "next" in bytes_after_reply_stay.
            return {s, reader.take_data(), {}, std::string(rest.data(), rest.size()) + input.substr(at)};
        }
        if (s == ReadStatus::Failed) return {s, {}, reader.error(), {}};
        // With the end signalled the reader must finish or fail; NeedMore is returned so the
        // caller's status assertion fails.
        if (eof) return {ReadStatus::NeedMore, {}, {}, {}};  // would be a reader bug
        auto direct = reader.direct_space();
        // Direct space is used only when the buffer is empty, so bytes already buffered are
        // consumed before later bytes land directly in the reader.
        if (!direct.empty() && buffer.empty()) {
            // At most a chunk, what the reader can take, and what is left: with chunk 3, 2 bytes
            // left and 10 bytes of space, 2 are copied.
            const std::size_t n = std::min({chunk, direct.size(), input.size() - at});
            input.copy(direct.data(), n, at);
            reader.commit_direct(n);
            at += n;
        } else {
            // fill may accept fewer bytes than offered; at moves on by the count it reports.
            at += buffer.fill(std::string_view(input).substr(at, std::min(chunk, input.size() - at)));
        }
    }
}

struct ReplyCase {
    const char* name;
    std::string input;
    std::optional<std::string> data;  // expected data, or nullopt for a failure
    ErrorKind kind;
    std::string message;
    std::string left;
};

// Shown in test listings instead of the record's bytes.
[[maybe_unused]] void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

// kind and message are not checked for a success.
ReplyCase ok(const char* name, std::string input, std::string data, std::string left = {}) {
    return {name, std::move(input), std::move(data), ErrorKind::Connection, {}, std::move(left)};
}

// left is not checked for a failure.
ReplyCase fails(const char* name, std::string input, ErrorKind kind, std::string message) {
    return {name, std::move(input), std::nullopt, kind, std::move(message), {}};
}

class ReplyReaderCases : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyReaderCases, WholeAndByteByByte) {
    const ReplyCase& c = GetParam();
    // 1 and 3 bytes split lines and length digits across feeds; 1 << 20 passes each of these
    // inputs in one piece.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{1 << 20}}) {
        const Fed fed = feed_reply(c.input, chunk);
        if (c.data) {
            ASSERT_EQ(fed.status, ReadStatus::Done) << "chunk " << chunk << ": " << fed.error.message;
            EXPECT_EQ(fed.data, *c.data);
            EXPECT_EQ(fed.left, c.left);
        } else {
            ASSERT_EQ(fed.status, ReadStatus::Failed) << "chunk " << chunk;
            EXPECT_EQ(fed.error.kind, c.kind);
            EXPECT_EQ(fed.error.message, c.message);
        }
    }
}

// Invalid UTF-8: status and first lines refuse it, while data bytes keep it unchanged.
const std::string kBadUtf8 = "\xC3\x28";

// The cases show the length line accepts a plus sign, leading zeros and surrounding blanks,
// refuses anything else, and that the largest 64-bit length is refused before any allocation while
// 2^62 fails only when the stream ends short; a noauth status fails as Authentication however it
// is spaced, while the same word in capitals is an ordinary status.
INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyReaderCases,
    ::testing::Values(
        ok("plain", "x\nok\n5\nhello\r\n", "hello"), ok("plus_sign", "x\nok\n+5\nhello\r\n", "hello"),
        ok("leading_zero", "x\nok\n05\nhello\r\n", "hello"), ok("blanks_and_cr", "x\nok\n  5 \r\nhello\r\n", "hello"),
        ok("unicode_space_trimmed",
           "x\nok\n\xE3\x80\x80"
           "5\xC2\xA0\nhello\r\n",
           "hello"),
        ok("zero_length", "x\nok\n0\n\r\n", ""), ok("any_closing_bytes", "x\nok\n2\nabZZ", "ab"),
        ok("binary_data_kept", "x\nok\n2\n" + kBadUtf8 + "\r\n", kBadUtf8),
        ok("error_status_not_examined", "x\nerror\n1\nz\r\n", "z"),
        ok("noauth_in_capitals_is_a_status", "x\nNOAUTH\n1\nz\r\n", "z"),
        ok("bytes_after_reply_stay", "x\nok\n1\nz\r\nnext", "z", "next"),
        fails("noauth", "x\n noauth \r\nmore\r\n\r\n", ErrorKind::Authentication, "Authentication required"),
        fails("noauth_then_eof", "x\nnoauth\n", ErrorKind::Authentication, "Authentication required"),
        fails("closed_connection", "", ErrorKind::Connection, "Invalid data length"),
        fails("negative", "x\nok\n-5\nhello\r\n", ErrorKind::Connection, "Invalid data length"),
        fails("lone_plus", "x\nok\n+\n", ErrorKind::Connection, "Invalid data length"),
        fails("empty_length", "x\nok\n\n", ErrorKind::Connection, "Invalid data length"),
        fails("trailing_letter", "x\nok\n5a\n", ErrorKind::Connection, "Invalid data length"),
        fails("two_numbers", "x\nok\n5 5\n", ErrorKind::Connection, "Invalid data length"),
        fails("two_to_the_64", "x\nok\n18446744073709551616\n", ErrorKind::Connection, "Invalid data length"),
        fails("largest_length_refused_not_allocated", "x\nok\n18446744073709551615\n", ErrorKind::Connection,
              "Declared data length too large for this platform"),
        fails("huge_length_then_eof", "x\nok\n4611686018427387904\nabc", ErrorKind::Connection, "early eof"),
        fails("ends_inside_data", "x\nok\n5\nhel", ErrorKind::Connection, "early eof"),
        fails("one_closing_byte", "x\nok\n5\nhello\r", ErrorKind::Connection, "early eof"),
        fails("status_not_utf8", "x\n" + kBadUtf8 + "\n", ErrorKind::Connection, "stream did not contain valid UTF-8"),
        fails("first_line_not_utf8", kBadUtf8 + "\nok\n", ErrorKind::Connection, "stream did not contain valid UTF-8"),
        fails("endless_line", "x\n" + std::string(70000, 'a'), ErrorKind::Connection, "Reply line too long")),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// 3 MiB plus 17 bytes of data, fed 100000 bytes at a time, arrive over more than 31 feeds; the
// test checks they are all kept in order.
TEST(ReplyReader, LargeDataGrowsAsItArrives) {
    const std::string payload(3 * 1024 * 1024 + 17, 'q');
    const Fed fed = feed_reply("x\nok\n" + std::to_string(payload.size()) + "\n" + payload + "\r\n", 100000);
    ASSERT_EQ(fed.status, ReadStatus::Done);
    EXPECT_EQ(fed.data, payload);
}

// status absent means the reader must fail on invalid UTF-8.
struct AuthCase {
    const char* name;
    std::string input;
    std::optional<std::string> status;
    std::string left;
};

// Shown in test listings instead of the record's bytes.
[[maybe_unused]] void PrintTo(const AuthCase& c, std::ostream* os) { *os << c.name; }

class AuthReplyCases : public ::testing::TestWithParam<AuthCase> {};

TEST_P(AuthReplyCases, Status) {
    const AuthCase& c = GetParam();
    AuthReplyReader reader;
    ReadBuffer buffer;
    buffer.fill(c.input);
    // Everything is buffered up front and the end signalled in the same call, so each case
    // finishes in one feed.
    const ReadStatus s = reader.feed(buffer, true);
    if (!c.status) {
        ASSERT_EQ(s, ReadStatus::Failed);
        EXPECT_EQ(reader.error().text, "stream did not contain valid UTF-8");
        return;
    }
    ASSERT_EQ(s, ReadStatus::Done);
    EXPECT_EQ(reader.status(), *c.status);
    const auto rest = buffer.data();
    // The reader stops at the blank line, leaving later bytes such as "reply" in the buffer.
    EXPECT_EQ(std::string(rest.data(), rest.size()), c.left);
}

// A closed connection yields an empty status rather than a failure.
INSTANTIATE_TEST_SUITE_P(
    Auth, AuthReplyCases,
    ::testing::Values(AuthCase{"ok", "+\nok\n\n", "ok", ""},
                      AuthCase{"ok_with_blanks_crlf", "+\r\n  ok \r\n\r\n", "ok", ""},
                      AuthCase{"capitals_returned_unchanged", "+\nOK\n\n", "OK", ""},
                      AuthCase{"skips_to_blank_line", "+\nok\nmore\nlines\n\nreply", "ok", "reply"},
                      AuthCase{"eof_after_status", "+\nok\n", "ok", ""}, AuthCase{"closed_connection", "", "", ""},
                      AuthCase{"not_utf8", "+\n\xFF\n\n", std::nullopt, ""}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace kelvane
