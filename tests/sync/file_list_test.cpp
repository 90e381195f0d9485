// The compact list of the server's files.
#include "sync_core/file_list.hpp"

#include "sync_core/manifest_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace sync_common;

bool inside(std::string_view part, std::string_view whole) {
    return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

TEST(FileList, HoldsCopiesOfEntriesAndKeepsTheChosenOnes) {
    const std::vector<FileEntry> entries = {{"a", 1, "f1", "s1"}, {"b/c", 2, "", "s2"}, {"d", 3, "f3", "s3"}};
    FileList list = entries;
    ASSERT_EQ(list.size(), 3u);
    for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(list[i].to_entry(), entries[i]);
    list.keep_only({true, false, true});
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].to_entry(), entries[0]);
    EXPECT_EQ(list[1].to_entry(), entries[2]);
    std::vector<std::string> paths;
    for (const FileEntryView entry : list) paths.emplace_back(entry.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"a", "d"}));
}

// Texts without escapes are read in place from the body; those with escapes are decoded into the list.
TEST(FileList, ReaderKeepsPlainTextsAsSlicesOfTheBody) {
    const std::string body =
        R"({"files":[{"path":"plain/a.bin","size":5,"fast_hash":"ff","sha256":"ab"},)"
        R"({"\u0070ath":"esc\u00e9\n","sha256":"cd","path":"last"},{"path":"x\/y","sha256":"ef","fast_hash":"\u0041"}]})";
    ManifestReader reader(body);
    FileList list;
    ASSERT_TRUE(reader.read_manifest_files(list));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].to_entry(), (FileEntry{"plain/a.bin", 5, "ff", "ab"}));
    EXPECT_EQ(list[1].to_entry(), (FileEntry{"last", 0, "", "cd"}));  // the later of a repeated key
    EXPECT_EQ(list[2].to_entry(), (FileEntry{"x/y", 0, "A", "ef"}));
    for (const std::string_view text : {list[0].path, list[0].fast_hash, list[0].sha256, list[1].path, list[2].sha256})
        EXPECT_TRUE(inside(text, body)) << text;
    EXPECT_FALSE(inside(list[2].path, body));
    EXPECT_FALSE(inside(list[2].fast_hash, body));
}

// A list read again starts empty and views only the new body.
TEST(FileList, ReadingAgainReplacesTheList) {
    const std::string first = R"({"files":[{"path":"a","sha256":"s"},{"path":"b","sha256":"s"}]})";
    const std::string second = R"({"files":[{"path":"c","sha256":"t"}]})";
    FileList list;
    ManifestReader one(first);
    ASSERT_TRUE(one.read_manifest_files(list));
    ManifestReader two(second);
    ASSERT_TRUE(two.read_manifest_files(list));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].to_entry(), (FileEntry{"c", 0, "", "t"}));
}

// A body cut anywhere before the list's closing bracket is refused, whatever the cut falls in (a key, an escape,
// a slice, a skipped value); cut after it, the same list is read.
TEST(FileList, ABodyCutAnywhereIsRefused) {
    const std::string body = R"({"files":[{"path":"plain/a.bin","size":12,"fast_hash":"ff","sha256":"ab"},)"
                             R"({"x":{"y":["}",1]},"p\u0061th":"\u00e9\uD83D\uDE00\"","sha256":"\/s"}]}  )";
    const std::size_t closing = body.rfind(']');
    FileList whole;
    ManifestReader full(body);
    ASSERT_TRUE(full.read_manifest_files(whole));
    ASSERT_EQ(whole.size(), 2u);
    for (std::size_t cut = 0; cut < body.size(); ++cut) {
        const std::string part = body.substr(0, cut);  // its own allocation, so that reading past it is caught
        ManifestReader reader(part);
        FileList list;
        const bool accepted = reader.read_manifest_files(list);
        EXPECT_EQ(accepted, cut > closing) << cut;
        if (accepted) {
            ASSERT_EQ(list.size(), whole.size());
            for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].to_entry(), whole[i].to_entry());
        }
    }
}

}  // namespace
