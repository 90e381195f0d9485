#include "sync_core/path_safety.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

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
    {"COM0", true, false},
    {"lpt0.txt", true, false},
    {"COM\xC2\xB9", true, false},  // COM¹, COM², COM³, LPT¹, LPT², LPT³
    {"com\xC2\xB2.log", true, false},
    {"d/COM\xC2\xB3", true, false},
    {"LPT\xC2\xB9", true, false},
    {"lpt\xC2\xB2 ", true, false},
    {"Lpt\xC2\xB3.x", true, false},
    {"CONIN$", true, false},
    {"conout$.txt", true, false},
    {"d/Conin$", true, false},
    {"com10", true, true},
    {"COM\xC2\xB9\xC2\xB9", true, true},
    {"COM\xC2\xB4", true, true},      // an acute accent, not a digit
    {"COM\xE2\x81\xB4", true, true},  // superscript four: no device
    {"COM\xC2", true, true},
    {"CONIN", true, true},
    {"CONOUT$$", true, true},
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
    {"a\x1f"
     "b",
     true, false},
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

TEST(IsSafeManifestPath, RefusesWhatTheProgramWritesItselfControlCharactersAndOverlongNames) {
    using platform::NameCase;
    struct Case {
        std::string path;
        bool sensitive;    // accepted where names differ by case
        bool insensitive;  // accepted where they do not
    };
    const std::vector<Case> cases = {
        {"a/b.bin", true, true},
        {"big.bin.part", false, false},
        {"a/big.bin.part", false, false},
        {"a/b.PART", true, false},
        {"x.part/y.bin", true, true},  // only the last part is a partial file's name
        {"x.part/", false, false},
        {".part", false, false},
        {"a.partial", true, true},
        {".sync_manifest.json", false, false},
        {".sync_manifest.json/", false, false},
        {".SYNC_manifest.json", true, false},
        {"sub/.sync_manifest.json", true, true},  // only the copy at the top is the program's
        // Names the file system keeps apart from the program's own: a fullwidth letter, a dotless i.
        {"a.\uff50art", true, true},
        {".sync_man\u0131fest.json", true, true},
        {"a\r\nSuccess: b", false, false},
        {"a\x1b[31mb", false, false},
        {"a\x7f", false, false},
        {"a\xc2\x9b"
         "b",
         false, false},
        {"a\xc2\xa0"
         "b",
         true, true},
        {"\xe6\x8a\xa5\xe5\x91\x8a/2024 \xe5\xb9\xb4.csv", true, true},
    };
    for (const Case& c : cases) {
        const std::string shown = c.path.substr(0, 60);
        EXPECT_EQ(is_safe_manifest_path(c.path, PathRules::portable, NameCase::sensitive), c.sensitive) << shown;
        EXPECT_EQ(is_safe_manifest_path(c.path, PathRules::portable, NameCase::insensitive), c.insensitive) << shown;
    }
    // Whatever the relative-path rule refuses stays refused.
    for (const PathCase& c : kPaths) {
        if (!c.windows) {
            EXPECT_FALSE(is_safe_manifest_path(c.path, PathRules::windows, NameCase::insensitive)) << c.path;
        }
    }
}

// A name the download could never write (the name, or its partial file's name with ".part", past the file
// system's 255: UTF-16 units on Windows, bytes elsewhere) is refused up front instead of failing every run.
TEST(IsSafeManifestPath, LengthsLeaveRoomForThePartialFile) {
    using platform::NameCase;
    struct Case {
        std::string path;
        bool portable;  // bytes
        bool windows;   // UTF-16 units
    };
    const auto repeat = [](std::string_view piece, std::size_t n) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) s += piece;
        return s;
    };
    const std::string han = "\xe5\xb9\xb4";        // one UTF-16 unit, three bytes
    const std::string emoji = "\xf0\x9f\x98\x80";  // two UTF-16 units, four bytes
    std::string long_path;  // folders of 200 units up to less than 200 short of Windows' whole-path limit
    while (long_path.size() < kMaxPathUnits - 200) long_path += std::string(199, 'p') + "/";
    const std::size_t room = kMaxPathUnits - long_path.size() - std::string_view(".part").size();
    const std::vector<Case> cases = {
        {std::string(250, 'n'), true, true},
        {std::string(251, 'n'), false, false},  // "<251>.part" is 256
        {std::string(255, 'n'), false, false},
        {std::string(256, 'n'), false, false},
        {"d/" + std::string(250, 'n'), true, true},
        {"d/" + std::string(251, 'n'), false, false},
        {"d/" + std::string(250, 'n') + "/", true, true},
        {std::string(255, 'd') + "/f", true, true},  // a folder gets no partial file
        {std::string(256, 'd') + "/f", false, false},
        {repeat(han, 83) + "x", true, true},  // 250 bytes
        {repeat(han, 84), false, true},       // 252 bytes, 84 units
        {repeat(han, 250), false, true},      // 250 units
        {repeat(han, 251), false, false},
        {repeat(han, 85) + "/f", true, true},   // a folder of 255 bytes
        {repeat(han, 86) + "/f", false, true},  // 258 bytes, 86 units
        {repeat(emoji, 125), false, true},      // 250 units
        {repeat(emoji, 125) + "a", false, false},
        {long_path + std::string(room, 'x'), true, true},
        {long_path + std::string(room + 1, 'x'), false, false},  // with ".part" one past the whole-path limit
        {std::string(100 << 20, 'a'), false, false},
    };
    for (const Case& c : cases) {
        const std::string shown = c.path.substr(0, 60) + " (" + std::to_string(c.path.size()) + " bytes)";
        EXPECT_EQ(is_safe_manifest_path(c.path, PathRules::portable, NameCase::sensitive), c.portable) << shown;
        EXPECT_EQ(is_safe_manifest_path(c.path, PathRules::windows, NameCase::insensitive), c.windows) << shown;
    }
}

// A file the download could write through the folders it holds open, but that no scan could read again
// by its whole path, would leave every later run unable to read the target.
TEST(FitsBelowTarget, TheWholePathWithItsPartialFileStaysWithinTheBound) {
    struct Case {
        std::size_t target;
        std::size_t path;
        std::size_t max_path;
        bool fits;
    };
    const std::vector<Case> cases = {
        {10, 4079, 4095, true},  // "<10>/<4079>.part" is 4095 bytes
        {10, 4080, 4095, false},
        {4095, 1, 4095, false},
        {0, 4089, 4095, true},
        {1, 1000000, 4095, false},
        {static_cast<std::size_t>(-1), 1, 4095, false},  // no wrap-around
        {10, 1000000, 0, true},                          // no bound
    };
    for (const Case& c : cases)
        EXPECT_EQ(fits_below_target(c.target, std::string(c.path, 'p'), c.max_path), c.fits)
            << c.target << " + " << c.path << " within " << c.max_path;
}

}  // namespace
