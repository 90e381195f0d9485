// How byte strings appear in log lines: names from outside decoded and made harmless, the program's own
// texts widened byte by byte.
#include "sync_core/log_text.hpp"

#include <gtest/gtest.h>

namespace {

using sync_common::shown_text;
using sync_common::widen_bytes;

TEST(ShownText, DecodesUtf8AndEscapesWhatCouldSteerTheConsole) {
    struct Case {
        std::string utf8;
        std::wstring shown;
    };
    const std::vector<Case> cases = {
        {"plain/a b.txt", L"plain/a b.txt"},
        {"\xe6\x8a\xa5\xe5\x91\x8a/2024 \xe5\xb9\xb4\xe5\xba\xa6.csv", L"报告/2024 年度.csv"},
        {"\xf0\x9f\x98\x80", L"\U0001F600"},
        {"a\r\nSuccess", L"a\\x0D\\x0ASuccess"},
        {"\x1b[2J\x7f", L"\\x1B[2J\\x7F"},
        {"a\xc2\x9b"
         "b",
         L"a\\x9Bb"},
        // Bidirectional controls and line or paragraph separators: shown, not obeyed.
        {"invoice\xe2\x80\xaetxt.exe", L"invoice\\u202Etxt.exe"},
        {"\xe2\x80\x8e\xe2\x80\x8f", L"\\u200E\\u200F"},
        {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad", L"\\u202A\\u202B\\u202C\\u202D"},
        {"\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", L"\\u2066\\u2067\\u2068\\u2069"},
        {"\xd8\x9c", L"\\u061C"},
        {"a\xe2\x80\xa8Success\xe2\x80\xa9"
         "b",
         L"a\\u2028Success\\u2029b"},
        {"a\xc2\x85"
         "b",
         L"a\\x85b"},  // NEL, a C1 control
        // Their neighbours stay as they are.
        {"\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa", L"\u200D\u202F\u2065\u206A"},
        // Bytes that are not valid UTF-8: each becomes U+FFFD (overlong forms and surrogates included).
        {"a\xff"
         "b",
         L"a\uFFFDb"},
        {"\xc3", L"\uFFFD"},
        {"\xe6\x8a", L"\uFFFD\uFFFD"},
        {"\xc0\xaf", L"\uFFFD\uFFFD"},
        {"\xed\xa0\x80", L"\uFFFD\uFFFD\uFFFD"},
        {"\xf4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},
    };
    for (const Case& c : cases) EXPECT_EQ(shown_text(c.utf8), c.shown) << c.utf8;
}

TEST(ShownText, LongNamesAreCut) {
    EXPECT_EQ(shown_text(std::string(5, 'a'), 5), L"aaaaa");
    EXPECT_EQ(shown_text(std::string(6, 'a'), 5), L"aaaaa\u2026");
    EXPECT_EQ(shown_text(std::string(100 << 20, 'a')), std::wstring(200, L'a') + L"\u2026");
    EXPECT_EQ(shown_text("\xe5\xb9\xb4\xe5\xb9\xb4\xe5\xb9\xb4", 2), L"年年\u2026");  // characters, not bytes
}

TEST(WidenBytes, GivesOneCharacterPerByte) {
    EXPECT_EQ(widen_bytes("\xC3\xA9.bin"), (std::wstring{L'\u00C3', L'\u00A9', L'.', L'b', L'i', L'n'}));
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    const std::wstring wide = widen_bytes(all);
    ASSERT_EQ(wide.size(), 256u);
    for (int b = 0; b < 256; ++b) EXPECT_EQ(static_cast<int>(wide[static_cast<std::size_t>(b)]), b);
}

}  // namespace
