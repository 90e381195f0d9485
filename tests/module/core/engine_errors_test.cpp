/*
 * Repeats the error classification and display checks, and adds the back-off delay and the wire
 * format of auth packets and framed messages. The back-off is checked at fixed nanosecond inputs,
 * at the one input whose generator output is 0, and with the clock read by the call itself.
 */
#include "core/backoff.hpp"
#include "core/client_error.hpp"
#include "core/wire.hpp"
#include "os_error_text.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane {
namespace {

struct OsCase {
    int code;
    ErrorKind kind;
    std::string_view linux_text;
};

#ifdef _WIN32
// Every Windows code that means a time-out, whatever reported it; socket failures of other kinds are Connection.
std::vector<OsCase> os_cases() {
    std::vector<OsCase> cases;
    for (int code : {121, 258, 594, 995, 1053, 1121, 1460, 5910, 7012, 7040, 8014, 8226, 9705, 10060, 13805, 15402,
                     15403}) {
        cases.push_back({code, ErrorKind::Timeout, {}});
    }
    for (int code : {10054 /* WSAECONNRESET */, 10061 /* WSAECONNREFUSED */, 10065 /* WSAEHOSTUNREACH */,
                     11001 /* WSAHOST_NOT_FOUND */}) {
        cases.push_back({code, ErrorKind::Connection, {}});
    }
    return cases;
}
#else
std::vector<OsCase> os_cases() {
    return {
        {ETIMEDOUT, ErrorKind::Timeout, "Connection timed out"},
        {EAGAIN, ErrorKind::Timeout, "Resource temporarily unavailable"},
        {ECONNRESET, ErrorKind::Connection, "Connection reset by peer"},
        {ECONNREFUSED, ErrorKind::Connection, "Connection refused"},
    };
}
#endif

TEST(ClassifyIoError, SystemTimeOutsBecomeTimeoutOtherSystemErrorsConnection) {
    for (const OsCase& c : os_cases()) {
        // Each code goes through from_os, so both the kind and the system text of the message are
        // checked.
        const ClientError e = classify_io_error(IoError::from_os(c.code));
        EXPECT_EQ(e.kind, c.kind) << c.code;
        EXPECT_TRUE(testing::is_os_error_message(e.message, "", c.code, c.linux_text));
    }
}

TEST(ClassifyIoError, OwnErrorsKeepTheirTextAndOnlyATimeOutIsTimeout) {
    struct Case {
        IoError error;
        ErrorKind kind;
        std::string message;
    };
    const Case cases[] = {
        {IoError::bare(IoErrorKind::TimedOut), ErrorKind::Timeout, "timed out"},
        {IoError::bare(IoErrorKind::WriteZero), ErrorKind::Connection, "write zero"},
        {IoError::with_text(IoErrorKind::InvalidData, "Invalid data length"), ErrorKind::Connection,
         "Invalid data length"},
        {IoError::with_text(IoErrorKind::UnexpectedEof, "early eof"), ErrorKind::Connection, "early eof"},
    };
    for (const Case& c : cases) {
        const ClientError e = classify_io_error(c.error);
        EXPECT_EQ(e.kind, c.kind) << c.message;
        EXPECT_EQ(e.message, c.message);
    }
}

TEST(ClientErrorDisplay, PrefixByKindThenMessage) {
    EXPECT_EQ(client_error_display({ErrorKind::Connection, "Invalid data length"}),
              "ConnectionError: Invalid data length");
    EXPECT_EQ(client_error_display({ErrorKind::Timeout, ""}), "TimeoutError: ");
    EXPECT_EQ(client_error_display({ErrorKind::Authentication, "Authentication required"}),
              "AuthenticationError: Authentication required");
    EXPECT_EQ(client_error_display({ErrorKind::Other, "x"}), "KelvaneError: x");
}

TEST(BackoffDelay, FollowsTheGeneratorAndTheCap) {
    // r = ((nanos * 1664525 + 1013904223) mod 2^32) / 2^32
    const double r0 = 1013904223.0 / 4294967296.0;
    // Attempt 1 with base 1.0 gives 2^1 * 1.0 * r0, about 0.47 s; attempt 3 gives 2^3 * r0.
    EXPECT_DOUBLE_EQ(backoff_delay(1, 1.0, 10.0, 0), 2.0 * r0);
    EXPECT_DOUBLE_EQ(backoff_delay(3, 1.0, 10.0, 0), 8.0 * r0);
    EXPECT_DOUBLE_EQ(backoff_delay(2, 0.5, 10.0, 12345),
                     4.0 * 0.5 * double(std::uint32_t(12345u * 1664525u + 1013904223u)) / 4294967296.0);
    // 2^10 * r0 is about 242, far above the cap of 10.
    EXPECT_DOUBLE_EQ(backoff_delay(10, 1.0, 10.0, 0), 10.0);  // capped
    // The one nanos value that makes the generator output 0: no delay at all.
    std::uint32_t zero_nanos = 0;
    // Walks every nanosecond value below one second; the uint32_t sum wraps, so the first n whose
    // sum is 0 is the zero-delay input.
    for (std::uint32_t n = 0; n < 1'000'000'000u; ++n) {
        if (n * 1664525u + 1013904223u == 0) {
            zero_nanos = n;
            break;
        }
    }
    // Nanos 0 gives a nonzero output, so a zero_nanos still at 0 means the search found nothing
    // and the test stops here.
    ASSERT_NE(zero_nanos, 0u);
    EXPECT_EQ(backoff_delay(1, 1.0, 10.0, zero_nanos), 0.0);
    // Without a nanos argument the delay reads the current clock; r stays below 1 and 2^3 stays
    // under the cap, so each delay lies in [0, 2^attempt).
    for (std::int32_t attempt = 1; attempt <= 3; ++attempt) {
        const double d = backoff_delay(attempt, 1.0, 10.0);
        EXPECT_GE(d, 0.0);
        EXPECT_LT(d, std::pow(2.0, attempt));
    }
}

TEST(BackoffDelay, ClockBeforeTheEpochGivesZeroNanos) {
    // Five seconds before the epoch plus 7 ns has a negative count, and its sub-second part must
    // come out as 0.
    const auto before = std::chrono::system_clock::time_point(std::chrono::seconds(-5) + std::chrono::nanoseconds(7));
    EXPECT_EQ(subsecond_nanos(before), 0u);
    const auto after = std::chrono::system_clock::time_point(std::chrono::seconds(5) + std::chrono::nanoseconds(7));
    EXPECT_EQ(subsecond_nanos(after), 7u);
}

TEST(Wire, AuthPacketCountsBytesNotCharacters) {
    // The length line counts bytes: the third text is six bytes, so its length is 6; an empty
    // password still gets its 0 line and an empty text line.
    EXPECT_EQ(build_auth_packet("ab"), "4\nauth\n2\nab\n\n");
    EXPECT_EQ(build_auth_packet(""), "4\nauth\n0\n\n\n");
    EXPECT_EQ(build_auth_packet("\xC3\xA9\xC3\xA9\xC3\xA9"), "4\nauth\n6\n\xC3\xA9\xC3\xA9\xC3\xA9\n\n");
    // frame_message appends CR LF, so an empty message becomes just the CR LF.
    EXPECT_EQ(frame_message(""), "\r\n");
    EXPECT_EQ(frame_message("hi"), "hi\r\n");
}

}  // namespace
}  // namespace kelvane
