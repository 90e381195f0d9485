#include "sync_core/path_safety.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace {

using namespace sync_common;
using platform::PathRules;

struct PathCase {
    std::string path;
    bool portable;  // accepted under the portable rules
    bool windows;   // accepted under the Windows rules
};

const std::vector<PathCase> kPaths = {
    {"a/b.bin", true, true},
    {"a/b/", true, true},
    {"..a/b", true, true},
    {"a/.b", true, true},
    {"a", true, true},
    {"数据/文件.bin", true, true},
    {"a b/c d.txt", true, true},
    {"", false, false},
    {"/a", false, false},
    {"\\a", false, false},
    {"a\\b", false, false},
    {"a//b", false, false},
    {"./a", false, false},
    {"a/./b", false, false},
    {"a/..", false, false},
    {"../a", false, false},
    {"..", false, false},
    {"a//", false, false},
    {"/", false, false},
    {"C:/a", false, false},
    {"C:a", false, false},
    {"a:b", false, false},
    {std::string("a\0b", 3), false, false},
    // Names Windows would not keep as plain file names.
    {"CON", true, false},
    {"a/con.txt", true, false},
    {"Nul.tar.gz", true, false},
    {"aux", true, false},
    {"prn/x", true, false},
    {"com1", true, false},
    {"LPT9.log", true, false},
    {"COM0", true, true},
    {"com10", true, true},
    {"CONSOLE", true, true},
    {"a/b.", true, false},
    {"a./b", true, false},
    {"a/b ", true, false},
    {"a<b", true, false},
    {"a>b", true, false},
    {"a\"b", true, false},
    {"a|b", true, false},
    {"a?b", true, false},
    {"a*b", true, false},
    {"a\tb", true, false},
    {"a\x1f" "b", true, false},
    {".hidden", true, true},
};

TEST(IsSafeRelativePath, PortableAndWindowsRules) {
    for (const PathCase& c : kPaths) {
        EXPECT_EQ(is_safe_relative_path(c.path, PathRules::portable), c.portable) << "portable: " << c.path;
        EXPECT_EQ(is_safe_relative_path(c.path, PathRules::windows), c.windows) << "windows: " << c.path;
    }
}

TEST(IsSafeRelativePath, DefaultFollowsThisPlatform) {
    for (const PathCase& c : kPaths)
        EXPECT_EQ(is_safe_relative_path(c.path), is_safe_relative_path(c.path, platform::native_path_rules()));
}

#ifndef _WIN32
// Symbolic links need no special rights here; on Windows the same checks run on reparse points.
TEST(CheckNoLinkBelow, FindsALinkAmongTheComponents) {
    sync_test::TempDir dir;
    sync_test::TempDir outside;
    const auto& t = dir.path();
    sync_test::write_file(t / "real/file.bin", "x");
    std::filesystem::create_directory_symlink(outside.path(), t / "linkdir");
    std::filesystem::create_symlink(t / "real/file.bin", t / "real/linkfile");

    struct Case {
        const char* relative;
        LinkCheck expected;
    };
    for (const Case c : {Case{"real/file.bin", LinkCheck::no_link}, Case{"real/new/deeper.bin", LinkCheck::no_link},
                         Case{"absent/x", LinkCheck::no_link}, Case{"linkdir/x.bin", LinkCheck::has_link},
                         Case{"linkdir", LinkCheck::has_link}, Case{"real/linkfile", LinkCheck::has_link}}) {
        EXPECT_EQ(check_no_link_below(t, c.relative), c.expected) << c.relative;
    }
}
#endif

}  // namespace
