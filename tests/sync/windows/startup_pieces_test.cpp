// Start-up pieces that need Windows but no window: the command line's conversion from UTF-16, the
// single-instance mutex and the hardware id.

#include "hardware_id.hpp"
#include "single_instance.hpp"
#include "sync_core/platform.hpp"
#include "wide_arguments.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using namespace sync_windows;

TEST(CommandLine, Utf16BecomesUtf8AndUnpairedSurrogatesAreRefused) {
    struct Case {
        const wchar_t* wide;
        std::optional<std::string> utf8;
    };
    for (const Case& c : {
             Case{L"--target", "--target"},
             Case{L"", ""},
             // Outside any ANSI code page: Chinese, Latin with accents, and a character beyond the BMP.
             Case{L"D:\\数据\\é", "D:\\\xE6\x95\xB0\xE6\x8D\xAE\\\xC3\xA9"},
             Case{L"\U0001F600", "\xF0\x9F\x98\x80"},
             // An unpaired surrogate has no UTF-8 form; replaced, the text would name something else.
             Case{L"a\xD800"
                  L"b",
                  std::nullopt},
             Case{L"a\xDC00", std::nullopt},
             Case{L"\xDE00\xD83D", std::nullopt},  // a pair in the wrong order
             Case{L"\xD83D", std::nullopt},
         }) {
        EXPECT_EQ(sync_common::platform::utf16_to_utf8(c.wide), c.utf8);
    }
}

TEST(CommandLine, WideArgumentsAreReadAsTheOptionsOrRefused) {
    const wchar_t* args[] = {L"kelvane-sync.exe",      L"--target=数据", L"--threads", L"4", L"--url",
                             L"http://127.0.0.1:8080", L"--secret",      L"s"};
    sync_common::SyncOptions options = read_wide_options(8, args);
    EXPECT_EQ(options.problem, "");
    EXPECT_EQ(options.config.target.native(), L"数据");
    EXPECT_EQ(options.config.threads, 4);
    EXPECT_EQ(options.config.url, "http://127.0.0.1:8080");

    // A --target that is not valid UTF-16 names no folder: the run is refused rather than made in another.
    args[1] = L"--target=\xD800x";
    options = read_wide_options(8, args);
    EXPECT_EQ(options.problem, "argument 1 is not valid UTF-16 text");
    // The program's name is never read, whatever folder it was started from.
    args[0] = L"\xDC00.exe";
    args[1] = L"--target=x";
    EXPECT_EQ(read_wide_options(8, args).problem, "");
}

TEST(SingleInstance, OnlyTheFirstHolderOfTheMutexIsTheFirstInstance) {
    std::optional<InstanceMutex> first;
    first.emplace();
    ASSERT_TRUE(first->first_instance());
    {
        const InstanceMutex second;
        EXPECT_FALSE(second.first_instance());
    }
    // A second start that gave up must not have taken the mutex away from the first one.
    {
        const InstanceMutex third;
        EXPECT_FALSE(third.first_instance());
    }
    first.reset();
    const InstanceMutex after_exit;
    EXPECT_TRUE(after_exit.first_instance());
}

TEST(HardwareId, TrailingNulAndWhiteSpaceAreRemoved) {
    struct Case {
        std::string raw, trimmed;
    };
    for (const Case& c : {
             Case{std::string("4c4c4544-0042\r\n\0", 16), "4c4c4544-0042"},
             Case{" id with spaces \t\v\f", " id with spaces"},
             Case{std::string("a\0b\0\0", 5), std::string("a\0b", 3)},  // only trailing NULs go
             Case{std::string("\0\0 \n", 4), ""}, Case{"", ""},
             Case{"x\xA0", "x\xA0"},  // not white space in the C locale
         }) {
        EXPECT_EQ(trim_registry_text(c.raw), c.trimmed);
    }
}

TEST(HardwareId, ReadsTheMachineGuid) {
    // Every Windows (and every Wine prefix) has one: a GUID of 36 characters.
    const std::string id = read_hardware_id();
    EXPECT_NE(id, kHardwareIdFallback);
    EXPECT_EQ(id.size(), 36u) << id;
    EXPECT_EQ(id, trim_registry_text(id));
}

}  // namespace
