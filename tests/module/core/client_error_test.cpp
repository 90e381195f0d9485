/*
 * Checks how classify_io_error sorts I/O failures into error kinds and how client_error_display
 * prints an error. Operating-system codes come from a per-platform table, while the program's own
 * IoError values are checked against their exact messages.
 */
#include "core/client_error.hpp"

#include "os_error_text.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane {
namespace {

// One system error: its code, the kind it must be classified as, and the text expected off
// Windows, left empty on Windows.
struct OsCase {
    int code;
    ErrorKind kind;
    std::string_view linux_text;
};

#ifdef _WIN32
// Every Windows code that means a time-out, whatever reported it; socket failures of other kinds are Connection.
std::vector<OsCase> os_cases() {
    std::vector<OsCase> cases;
    for (int code :
         {121, 258, 594, 995, 1053, 1121, 1460, 5910, 7012, 7040, 8014, 8226, 9705, 10060, 13805, 15402, 15403}) {
        cases.push_back({code, ErrorKind::Timeout, {}});
    }
    for (int code : {10054 /* WSAECONNRESET */, 10061 /* WSAECONNREFUSED */, 10065 /* WSAEHOSTUNREACH */,
                     11001 /* WSAHOST_NOT_FOUND */}) {
        cases.push_back({code, ErrorKind::Connection, {}});
    }
    return cases;
}
#else
// On other systems the errno values are listed together with the text their message is matched
// against.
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
        const ClientError e = classify_io_error(IoError::from_os(c.code));
        EXPECT_EQ(e.kind, c.kind) << c.code;
        // is_os_error_message receives an empty prefix, the code and its expected text, so the
        // message is checked as well as the kind.
        EXPECT_TRUE(testing::is_os_error_message(e.message, "", c.code, c.linux_text));
    }
}

TEST(ClassifyIoError, OwnErrorsKeepTheirTextAndOnlyATimeOutIsTimeout) {
    struct Case {
        IoError error;
        ErrorKind kind;
        std::string message;
    };
    // A bare error's message is its kind's own text, while with_text keeps the given text; of the
    // four, only TimedOut becomes Timeout and the rest become Connection.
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
    // An empty message still keeps the ": " after the prefix.
    EXPECT_EQ(client_error_display({ErrorKind::Timeout, ""}), "TimeoutError: ");
    EXPECT_EQ(client_error_display({ErrorKind::Authentication, "Authentication required"}),
              "AuthenticationError: Authentication required");
    EXPECT_EQ(client_error_display({ErrorKind::Other, "x"}), "KelvaneError: x");
}

}  // namespace
}  // namespace kelvane
