#pragma once
// The text of an operating-system error in the engine's messages, "<system text> (os error N)", as each platform
// words it. On Linux the whole text is stated. Windows takes its texts from the system's message table, whose words
// depend on the system's language (and differ under Wine), so there the code is stated and the text is checked for
// its shape: some text, without the line break that ends each message in the table, then the code.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <string_view>

namespace kelvane::testing {

#ifdef _WIN32
inline constexpr int kConnectionRefusedCode = 10061;  // WSAECONNREFUSED
#else
inline constexpr int kConnectionRefusedCode = ECONNREFUSED;
#endif

// Whether `message` is `prefix`, then the system's text of `code`, then " (os error <code>)". `linux_text` is the
// text stated for Linux; Windows' own is taken on trust as long as it has the right shape.
inline ::testing::AssertionResult is_os_error_message(std::string_view message, std::string_view prefix, int code,
                                                      [[maybe_unused]] std::string_view linux_text) {
    const std::string suffix = " (os error " + std::to_string(code) + ")";
#ifdef _WIN32
    const bool shaped = message.starts_with(prefix) && message.ends_with(suffix) &&
                        message.size() > prefix.size() + suffix.size() &&
                        std::string_view(" \r\n").find(message[message.size() - suffix.size() - 1]) ==
                            std::string_view::npos;
    if (shaped) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << '"' << message << "\" is not \"" << prefix << "<system text>" << suffix
                                         << '"';
#else
    const std::string expected = std::string(prefix).append(linux_text).append(suffix);
    if (message == expected) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << '"' << message << "\" is not \"" << expected << '"';
#endif
}

}  // namespace kelvane::testing
