/*
 * These tests check how ManifestReader turns a manifest body into FileEntry records, and which
 * bodies it rejects. A table of named bodies runs through the parameterized suite. Each row either
 * lists the entries expected in order or marks the body as rejected. The helper read converts a
 * false result into nullopt, so both outcomes compare with one equality. Two direct tests pin
 * where the reader's position is left after a string or a list.
 */
#include "sync_core/manifest_reader.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace sync_common;

const std::string kH = "ab12";  // stands for a sha256 text; the reader does not check hex

// The defaults of size 0, empty fast hash and kH match what the reader yields when the optional
// members are absent, so entry("x") stands for an object with only path and sha256.
FileEntry entry(std::string path, std::uint64_t size = 0, std::string fast = "", std::string sha = kH) {
    return FileEntry{std::move(path), size, std::move(fast), std::move(sha)};
}

// The name becomes the test's suffix through case_name, so each name must be unique and made only
// of letters, digits and underscores, as gtest requires.
struct ManifestCase {
    const char* name;
    std::string body;
    std::optional<std::vector<FileEntry>> files;  // nullopt: rejected
};

// Test names show the case name instead of the record's bytes.
void PrintTo(const ManifestCase& c, std::ostream* os) { *os << c.name; }

// On failure, whatever the reader left in files is discarded, so a manifest whose second object is
// bad gives nullopt, not a one-entry list.
std::optional<std::vector<FileEntry>> read(const std::string& body) {
    ManifestReader reader(body);
    std::vector<FileEntry> files;
    if (!reader.read_manifest_files(files)) return std::nullopt;
    return files;
}

class ManifestFormat : public ::testing::TestWithParam<ManifestCase> {};

TEST_P(ManifestFormat, AcceptsOrRejects) {
    const ManifestCase& c = GetParam();
    const auto got = read(c.body);
    // ASSERT ends the test here when acceptance differs, so *c.files is never read for a row that
    // expected rejection.
    ASSERT_EQ(got.has_value(), c.files.has_value()) << c.body;
    if (got) {
        // The comparison is element by element and in order, so duplicate paths and their order
        // both count.
        EXPECT_EQ(*got, *c.files);
    }
}

// These rows show a lenient reader. It takes the first quoted "files" anywhere, even inside a
// string value or a nested object, and reads the list at the next bracket. Commas are optional,
// text after the list is ignored, and a repeated member takes its last value.
const std::vector<ManifestCase> kAccepted = {
    {"Full",
     R"({"files":[{"path":"a/b.bin","size":12,"fast_hash":"ff","sha256":"ab12"}]})",
     {{entry("a/b.bin", 12, "ff")}}},
    {"EmptyList", R"({"files": [ ] })", {{}}},
    {"OptionalMembersMissing", R"({"files":[{"path":"x","sha256":"ab12"}]})", {{entry("x")}}},
    {"WhitespaceEverywhere",
     "{\"files\" :\r\n[ \t{ \"path\" \v: \"x\" \f, \"size\" : 7 ,\"sha256\":\"ab12\" } ] }",
     {{entry("x", 7)}}},
    {"CommasOptionalAndTrailing",
     R"({"files":[{"path":"a" "sha256":"ab12",} {"path":"b","sha256":"ab12"},]})",
     {{entry("a"), entry("b")}}},
    {"TextAfterListIgnored", R"({"files":[{"path":"a","sha256":"ab12"}] this is not json)", {{entry("a")}}},
    {"KeyFoundInsideEarlierString",
     R"({"kind":"files","x":[{"path":"a","sha256":"ab12"}],"files":[]})",
     {{entry("a")}}},
    {"KeyFoundInNestedObject", R"({"meta":{"files":0},"y":[{"path":"b","sha256":"ab12"}]})", {{entry("b")}}},
    {"LastRepeatedKeyWins",
     R"({"files":[{"path":"a","path":"b","size":1,"size":2,"sha256":"ab12"}]})",
     {{entry("b", 2)}}},
    {"DuplicatePathsKept",
     R"({"files":[{"path":"a","sha256":"ab12"},{"path":"a","sha256":"ab12"}]})",
     {{entry("a"), entry("a")}}},
    {"LeadingZeros", R"({"files":[{"path":"a","size":000120,"sha256":"ab12"}]})", {{entry("a", 120)}}},
    {"LargestSize",
     R"({"files":[{"path":"a","size":18446744073709551615,"sha256":"ab12"}]})",
     {{entry("a", 18446744073709551615ull)}}},
    {"OtherMembersSkippedWhole",
     R"({"files":[{"meta":{"list":[1,{"k":"}]\"{"}],"s":"{"},"flag":true,"n":null,"f":-1.5e3,"path":"a","sha256":"ab12"}]})",
     {{entry("a")}}},
    {"EmptyValueOfOtherMember", R"({"files":[{"x":,"path":"a","sha256":"ab12","y":}]})", {{entry("a")}}},
    {"SimpleEscapes", R"({"files":[{"path":"a\"\\\/b\tc\n","sha256":"ab12"}]})", {{entry("a\"\\/b\tc\n")}}},
    {"RawUtf8PassesThrough",
     "{\"files\":[{\"path\":\"\xe6\x95\xb0.bin\",\"sha256\":\"ab12\"}]}",
     {{entry("\xe6\x95\xb0.bin")}}},
    {"UnicodeEscapesBecomeUtf8",
     R"({"files":[{"path":"\u00fc\u6570\uD83D\uDE00\u0041","sha256":"ab12"}]})",
     {{entry("\xc3\xbc\xe6\x95\xb0\xf0\x9f\x98\x80"
             "A")}}},
};

// One bad object anywhere rejects the whole manifest. A size must be bare unsigned decimal within
// 64 bits: 18446744073709551616 is 2^64, one past the largest value accepted above.
const std::vector<ManifestCase> kRejected = {
    {"NoFilesKey", R"({"file":[{"path":"a","sha256":"ab12"}]})", std::nullopt},
    {"NoBracketAfterKey", R"({"files":{"path":"a","sha256":"ab12"}})", std::nullopt},
    {"EndsInsideList", R"({"files":[{"path":"a","sha256":"ab12"},)", std::nullopt},
    {"EndsAfterOpenBracket", R"({"files":[   )", std::nullopt},
    {"EndsInsideObject", R"({"files":[{"path":"a","sha256":"ab12")", std::nullopt},
    {"MissingPath", R"({"files":[{"sha256":"ab12"}]})", std::nullopt},
    {"EmptyPath", R"({"files":[{"path":"","sha256":"ab12"}]})", std::nullopt},
    {"MissingSha", R"({"files":[{"path":"a","size":1}]})", std::nullopt},
    {"EmptyObject", R"({"files":[{}]})", std::nullopt},
    {"BadObjectLaterInList", R"({"files":[{"path":"a","sha256":"ab12"},{"path":"b"}]})", std::nullopt},
    {"QuotedSize", R"({"files":[{"path":"a","size":"1","sha256":"ab12"}]})", std::nullopt},
    {"NegativeSize", R"({"files":[{"path":"a","size":-1,"sha256":"ab12"}]})", std::nullopt},
    {"FractionalSize", R"({"files":[{"path":"a","size":1.5,"sha256":"ab12"}]})", std::nullopt},
    {"ExponentSize", R"({"files":[{"path":"a","size":1e3,"sha256":"ab12"}]})", std::nullopt},
    {"EmptySize", R"({"files":[{"path":"a","size":,"sha256":"ab12"}]})", std::nullopt},
    {"SizeOf2To64", R"({"files":[{"path":"a","size":18446744073709551616,"sha256":"ab12"}]})", std::nullopt},
    {"HugeSize", R"({"files":[{"path":"a","size":99999999999999999999999999,"sha256":"ab12"}]})", std::nullopt},
    {"PathNotAString", R"({"files":[{"path":null,"sha256":"ab12"}]})", std::nullopt},
    {"UnknownEscape", R"({"files":[{"path":"a\qb","sha256":"ab12"}]})", std::nullopt},
    {"UnicodeEscapeNotHex", R"({"files":[{"path":"a\u00zz","sha256":"ab12"}]})", std::nullopt},
    {"UnicodeEscapeCutOff", R"({"files":[{"path":"a\u00)", std::nullopt},
    {"LoneHighSurrogate", R"({"files":[{"path":"a\uD83Db","sha256":"ab12"}]})", std::nullopt},
    {"HighSurrogateThenNonLow", R"({"files":[{"path":"a\uD83D\u0041","sha256":"ab12"}]})", std::nullopt},
    {"LoneLowSurrogate", R"({"files":[{"path":"a\uDE00","sha256":"ab12"}]})", std::nullopt},
    {"StrayWordAfterValue", R"({"files":[{"path":"a" junk,"sha256":"ab12"}]})", std::nullopt},
    {"ListOfNonObjects", R"({"files":["a","b"]})", std::nullopt},
    {"UnclosedSkippedObject", R"({"files":[{"meta":{"a":{"b":1},"path":"a","sha256":"ab12"}]})", std::nullopt},
};

std::string case_name(const ::testing::TestParamInfo<ManifestCase>& info) { return info.param.name; }

// The prefixes give full names such as Accepted/ManifestFormat.AcceptsOrRejects/Full.
INSTANTIATE_TEST_SUITE_P(Accepted, ManifestFormat, ::testing::ValuesIn(kAccepted), case_name);
INSTANTIATE_TEST_SUITE_P(Rejected, ManifestFormat, ::testing::ValuesIn(kRejected), case_name);

// The reader skips the three spaces and then meets 'x' instead of a quote. It returns false and
// leaves the position at index 3, on the 'x'.
TEST(ManifestReader, StringReaderLeavesPositionOnANonQuote) {
    const std::string text = "   x";
    ManifestReader reader(text);
    std::string out = "kept";
    EXPECT_FALSE(reader.read_json_string(out));
    EXPECT_EQ(reader.position(), 3u);
}

// After a successful read, the position rests on the list's own closing bracket, not past it, so
// "tail" is never read. The sha256 "h" passes, which shows the hash is not checked as hex.
TEST(ManifestReader, ListStopsOnItsClosingBracket) {
    const std::string text = R"({"files":[{"path":"a","sha256":"h"}]tail)";
    ManifestReader reader(text);
    std::vector<FileEntry> files;
    ASSERT_TRUE(reader.read_manifest_files(files));
    EXPECT_EQ(text[reader.position()], ']');
}

}  // namespace
