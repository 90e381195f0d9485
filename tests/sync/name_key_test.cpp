// Name keys: which paths are one file where the file system ignores letter case. The same table runs here
// against the stand-in mapping and, in the Windows build, against the system's own, where every row is also
// checked with the system's comparison of names.
#include "sync_core/name_key.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifdef _WIN32
#include "sync_core/platform.hpp"
#include "sync_core/windows_headers.hpp"
#endif

namespace {

using namespace sync_common;
using platform::NameCase;

struct NamePair {
    std::string a;
    std::string b;
    bool one_name;  // as Windows' file system takes them
};

const std::vector<NamePair> kNamePairs = {
    {"Data/a-Z.bin", "dATA/A-z.BIN", true},
    {"data/a.bin", "data/b.bin", false},
    {"\xc3\xa9.txt", "\xc3\x89.TXT", true},  // é, É
    // Beyond the basic plane a letter is a surrogate pair, which keeps its case: Deseret, Osage, Adlam.
    {"\U00010400.txt", "\U00010428.txt", false},
    {"d/\U000104B0", "D/\U000104D8", false},
    {"\U0001E900", "\U0001E922", false},
    {"\U00010400/a", "\U00010400/A", true},
    // The table maps one character to one, and only where its upper case maps back: ß is neither "SS" nor ẞ.
    {"stra\u00dfe", "STRASSE", false},
    {"\u00df", "\u1e9e", false},
    {"\u212a", "k", false},  // the Kelvin sign
    {"\u212a", "K", false},
    {"k", "K", true},
    {"\u03c3", "\u03a3", true},   // σ Σ
    {"\u03c2", "\u03a3", false},  // ς
    {"\u03c2", "\u03c3", false},
    {"\u0131", "I", false},  // dotless ı
    {"\u0131", "i", false},
    {"\u0130", "i", false},  // dotted İ
    {"\u0130", "I", false},
    {"i", "I", true},
    {"\u01c6", "\u01c4", true},   // ǆ Ǆ
    {"\u01c5", "\u01c4", false},  // the title case ǅ
    {"\u01c5", "\u01c6", false},
    {"\u017f", "S", false},       // long s
    {"\u00b5", "\u039c", false},  // micro sign, capital mu
    {"\uff41", "\uff21", true},   // fullwidth a, A
    {"\uff41", "a", false},
    {"\uff21", "A", false},
    // Nothing is normalised: a combining accent is its own unit.
    {"e\u0301", "E\u0301", true},
    {"e\u0301", "\u00e9", false},
    {"E\u0301", "\u00c9", false},
};

TEST(NameKey, MatchesNamesAsTheFileSystemComparesThem) {
    for (const NamePair& c : kNamePairs) {
        EXPECT_EQ(name_key(c.a, NameCase::insensitive) == name_key(c.b, NameCase::insensitive), c.one_name)
            << c.a << " " << c.b;
        EXPECT_EQ(name_key(c.a, NameCase::sensitive), c.a);
    }
}

TEST(NameKey, KeepsBytesThatAreNotUtf8AndKeysWhatFollows) {
    struct Case {
        std::string path;
        std::string key;
    };
    const std::vector<Case> cases = {
        {"a\xff"
         "b",
         "A\xff"
         "B"},
        {"\xed\xa0\x80x", "\xed\xa0\x80X"},  // a lone surrogate written as UTF-8
        {"\xc3", "\xc3"},                    // a sequence cut short
        {"\xc3"
         "a",
         "\xc3"
         "A"},
        {"\xe2\x84"
         "k",
         "\xe2\x84"
         "K"},
        {"\xf0\x90\x90\xa8"
         "a",
         "\xf0\x90\x90\xa8"
         "A"},
        {"\x80\xa8", "\x80\xa8"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(name_key(c.path, NameCase::insensitive), c.key) << c.path;
        EXPECT_EQ(name_key_size(c.path, NameCase::insensitive), c.key.size()) << c.path;
    }

    // Where a character's upper case takes more or fewer bytes (ɐ, ⱥ in the tables that have them), the size
    // still tells the key's length.
    for (const std::string path : {"\u0250\u2c65.txt", "\u2c6f\u023a.TXT"})
        EXPECT_EQ(name_key_size(path, NameCase::insensitive), name_key(path, NameCase::insensitive).size()) << path;
    EXPECT_EQ(name_key_size("a/b", NameCase::sensitive), 3U);

    std::string keys = "x";
    append_name_key(keys, "a/b", NameCase::insensitive);
    append_name_key(keys, "a/b", NameCase::sensitive);
    EXPECT_EQ(keys, "xA/Ba/b");
}

#ifdef _WIN32

std::wstring wide(const std::string& utf8) { return platform::utf8_to_path(utf8)->native(); }

bool same_for_the_file_system(const std::wstring& a, const std::wstring& b) {
    return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

TEST(NameKey, TableRowsAreWhatTheSystemComparesAsOneName) {
    for (const NamePair& c : kNamePairs)
        EXPECT_EQ(same_for_the_file_system(wide(c.a), wide(c.b)), c.one_name) << c.a << " " << c.b;
}

// Every unit of the basic plane keys as the system's ordinal comparison that ignores case takes it: the unit is
// the same name as its key, and as its lower case exactly when the two keys are equal.
TEST(NameKey, EveryBasicPlaneUnitAgreesWithTheSystemComparison) {
    int disagreements = 0;
    for (wchar_t unit = 1; unit != 0; ++unit) {
        if (unit >= 0xD800 && unit <= 0xDFFF) continue;
        const std::wstring name(1, unit);
        const std::string utf8 = *platform::name_to_utf8(name);
        const std::wstring keyed = wide(name_key(utf8, NameCase::insensitive));
        wchar_t lower = unit;
        ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, &unit, 1, &lower, 1, nullptr, nullptr, 0);
        const std::wstring lowered(1, lower);
        const bool keys_equal = name_key(*platform::name_to_utf8(lowered), NameCase::insensitive) ==
                                name_key(utf8, NameCase::insensitive);
        if (!same_for_the_file_system(name, keyed) || keys_equal != same_for_the_file_system(name, lowered)) {
            if (++disagreements <= 10) ADD_FAILURE() << "unit " << std::hex << static_cast<unsigned>(unit);
        }
    }
    EXPECT_EQ(disagreements, 0);
}

#endif

}  // namespace
