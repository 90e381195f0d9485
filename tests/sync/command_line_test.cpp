// Options, their number conversions, the server address and the settings made from them.
#include "sync_core/command_line.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace sync_common;

// An argument vector with the program's name in front.
struct Args {
    // The program's name goes first, so argc() counts it, and no arguments give argc 1, as a real
    // main sees. The pointers are taken only after every string is in place, since growing
    // `strings` could move their characters and leave earlier c_str() pointers dangling.
    explicit Args(const std::vector<std::string>& args) : strings{"kelvane-sync"} {
        strings.insert(strings.end(), args.begin(), args.end());
        for (const std::string& s : strings) pointers.push_back(s.c_str());
    }
    [[nodiscard]] int argc() const { return static_cast<int>(pointers.size()); }
    // Points into this object's own `strings`, so it stays valid only while this Args lives.
    [[nodiscard]] const char* const* argv() const { return pointers.data(); }

    std::vector<std::string> strings;
    std::vector<const char*> pointers;
};

// Both spellings, "--name=value" and "--name value", are matched, and whichever comes first wins.
// In {"--threads=4", "--threads", "8"} the "=" form is first, so the result is "4"; in the reverse
// order it is "8". A name with nothing after it falls back to "dflt".
TEST(CommandLine, GetOptionTakesTheFirstMatch) {
    struct Case {
        std::vector<std::string> args;
        const char* name;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{}, "--threads", "dflt"},
        {{"--threads=4", "--threads", "8"}, "--threads", "4"},
        {{"--threads", "8", "--threads=4"}, "--threads", "8"},
        {{"--url"}, "--url", "dflt"},                                    // the name as the last argument has no value
        {{"--url="}, "--url", ""},                                       // an empty value is a value
        {{"--url", "--target", "x"}, "--url", "--target"},               // whatever follows is the value...
        {{"--url", "--target", "x"}, "--target", "x"},                   // ...and may still be an option itself
        {{"--Target=x", "-target=x", "--targetx"}, "--target", "dflt"},  // case and both hyphens matter
        {{"--target=a=b"}, "--target", "a=b"},
        {{"stray", "--secret", ""}, "--secret", ""},
    };
    for (const Case& c : cases) {
        const Args a(c.args);
        // The case's index, taken from its address within `cases`, tells a failing case apart.
        EXPECT_EQ(get_option(a.argc(), a.argv(), c.name, "dflt"), c.expected)
            << c.name << " in case " << &c - &cases[0];
    }
}

// The number is read from the text's start: blanks and one sign may lead, and reading stops at the
// first non-digit ("8x" gives 8). A value outside the int32 range, or text with no digit after the
// sign, gives nullopt.
TEST(CommandLine, NumberPrefixes) {
    const std::vector<std::pair<std::string, std::optional<std::int32_t>>> cases = {
        {"8", 8},
        {"8x", 8},
        {"  \t+12", 12},
        {"-5", -5},
        {"0007", 7},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"2147483648", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"x8", std::nullopt},
        {"+", std::nullopt},
        {"- 5", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse_int32_prefix(text), expected) << text;
}

// Counts go through the same prefix reading. Below 1 is raised to 1 ("0" and "-5" give 1). Text
// with no number, or one past int32 such as 4294967296, keeps the default instead, so an overflow
// is not wrapped to 0 and then raised to 1.
TEST(CommandLine, CountsAreAtLeastOneAndFallBackToTheirDefault) {
    EXPECT_EQ(read_count_option("4", 10), 4);
    EXPECT_EQ(read_count_option("0", 10), 1);
    EXPECT_EQ(read_count_option("-5", 10), 1);
    EXPECT_EQ(read_count_option("2x", 3), 2);
    EXPECT_EQ(read_count_option("many", 3), 3);
    EXPECT_EQ(read_count_option("", 3), 3);
    EXPECT_EQ(read_count_option("4294967296", 10), 10);
}

TEST(CommandLine, ParseUrl) {
    struct Case {
        std::string url;
        bool ok;
        HttpEndpoint expected;
    };
    const std::vector<Case> cases = {
        {"http://sync.example:8080/sync/data", true, {"sync.example", 8080, "/sync/data"}},
        {"http://sync.example", true, {"sync.example", 80, ""}},
        {"http://h/", true, {"h", 80, "/"}},
        {"http://a:1:2/", true, {"a:1", 2, "/"}},
        {"http://h/p?q=1#f:9", true, {"h", 80, "/p?q=1#f:9"}},  // nothing after the first '/' is parsed
        {"http://u@[::1]:7", true, {"u@[::1]", 7, ""}},
        {"http://[::1]", true, {"[:", kNoPort, ""}},
        {"http://h:", true, {"h", 80, ""}},  // an empty port is the default, as in URLs
        {"http://h:/x", true, {"h", 80, "/x"}},
        {"http://h:65535", true, {"h", 65535, ""}},
        {"http://h:1", true, {"h", 1, ""}},
        {"http://h:08080", true, {"h", 8080, ""}},
        // Anything but a number from 1 to 65535 names no port: the run then connects nowhere.
        {"http://h:0", true, {"h", kNoPort, ""}},
        {"http://h:65536", true, {"h", kNoPort, ""}},
        {"http://h:99999", true, {"h", kNoPort, ""}},
        {"http://h:4294967297", true, {"h", kNoPort, ""}},
        {"http://h:99999999999", true, {"h", kNoPort, ""}},
        {"http://h:x1", true, {"h", kNoPort, ""}},
        {"http://h:abc", true, {"h", kNoPort, ""}},
        {"http://h:8080abc", true, {"h", kNoPort, ""}},
        {"http://h:8080 ", true, {"h", kNoPort, ""}},
        {"http://h: 8080", true, {"h", kNoPort, ""}},
        {"http://h:+8080", true, {"h", kNoPort, ""}},
        {"http://h:-1", true, {"h", kNoPort, ""}},
        {"http://h:80.5", true, {"h", kNoPort, ""}},
        {"http://h:0x50", true, {"h", kNoPort, ""}},
        {"http://h:\xef\xbc\x98", true, {"h", kNoPort, ""}},  // a full-width digit
        {"HTTP://h", false, {}},
        {"https://h", false, {}},
        {"http:///x", false, {}},
        {"http://:80", false, {}},
        {"http://", false, {}},
        {"", false, {}},
        // What would break the request's lines: a line break, a space or another control in the host or the path.
        {"http://h/b\r\nX-Extra: y", false, {}},
        {"http://h/b\nx", false, {}},
        {"http://h/a b", false, {}},
        {"http://h/a\tb", false, {}},
        {"http://h/a\x7f", false, {}},
        {"http://h\r\nX: y:80/b", false, {}},
        {"http://h /b", false, {}},
    };
    for (const Case& c : cases) {
        // Pre-filled with values no case yields, so a refused URL is shown to leave the endpoint
        // untouched.
        HttpEndpoint e{"unchanged", 1, "/unchanged"};
        EXPECT_EQ(parse_url(c.url, e), c.ok) << c.url;
        const HttpEndpoint& want = c.ok ? c.expected : HttpEndpoint{"unchanged", 1, "/unchanged"};
        EXPECT_EQ(e.host, want.host) << c.url;
        EXPECT_EQ(e.port, want.port) << c.url;
        EXPECT_EQ(e.base_path, want.base_path) << c.url;
    }
}

// The last argument supplies the build's URL and secret defaults. The other fields show the fixed
// defaults: target "data", 10 threads, 3 retries and no hwid.
TEST(CommandLine, SettingsFromNoArgumentsUseTheDefaults) {
    const Args a({});
    const SyncOptions o = read_sync_options(a.argc(), a.argv(), {"http://sync.example", "abcd-efgh"});
    EXPECT_EQ(o.problem, "");
    EXPECT_EQ(o.config.url, "http://sync.example");
    EXPECT_EQ(o.config.target, std::filesystem::path("data"));
    EXPECT_EQ(o.config.threads, 10);
    EXPECT_EQ(o.config.retries, 3);
    EXPECT_EQ(o.config.secret, "abcd-efgh");
    EXPECT_EQ(o.config.hwid, "");
}

TEST(CommandLine, SettingsFromOptions) {
    // The first --threads wins, "2x" is read by its prefix as 2 retries, and a non-ASCII target is
    // taken as UTF-8.
    const Args a({"--threads=4", "--threads", "8", "--retries=2x", "--target", "数据/副本", "--url=http://h:1",
                  "--secret", "s"});
    const SyncOptions o = read_sync_options(a.argc(), a.argv(), {"", ""});
    EXPECT_EQ(o.problem, "");
    EXPECT_EQ(o.config.threads, 4);
    EXPECT_EQ(o.config.retries, 2);
    EXPECT_EQ(o.config.url, "http://h:1");
    EXPECT_EQ(o.config.secret, "s");
    const std::string target = "数据/副本";
    // The expected path is built from UTF-8 code units, since a path made from a plain std::string
    // would use the platform's narrow encoding, which need not be UTF-8.
    EXPECT_EQ(o.config.target, std::filesystem::path(std::u8string(target.begin(), target.end())));
}

// Without a default in the build, an absent --url or --secret is named; a given one, even empty, is not.
TEST(CommandLine, MissingSettingsAreNamed) {
    struct Case {
        std::vector<std::string> args;
        OptionDefaults defaults;
        std::string problem;
    };
    // "--url=" gives an empty URL, which counts as given, so with the secret's default the problem
    // stays empty. The empty --target is refused even when both settings are present.
    const std::vector<Case> cases = {
        {{}, {"", ""}, "missing --url and --secret (this build has no default)"},
        {{"--url", "http://h"}, {"", ""}, "missing --secret (this build has no default)"},
        {{"--secret=s"}, {"", "x"}, "missing --url (this build has no default)"},
        {{"--url="}, {"", "x"}, ""},
        {{"--url", "http://h", "--secret=s", "--target="}, {"", ""}, "--target is empty or not valid UTF-8"},
    };
    for (const Case& c : cases) {
        const Args a(c.args);
        EXPECT_EQ(read_sync_options(a.argc(), a.argv(), c.defaults).problem, c.problem) << &c - &cases[0];
    }
}

}  // namespace
