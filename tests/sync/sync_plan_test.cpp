// Planning a sync without I/O: what is in place, what to download, what to delete, repeated paths.
#include "sync_core/sync_plan.hpp"

#include "fake_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

namespace {

using namespace sync_common;
using platform::NameCase;
using sync_test::FakeFolder;

// Where names differ by case, or a path is found in its own spelling, the plan never asks the file system.
class SyncPlan : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(disk.asked, 0); }
    FakeFolder disk{{}, FakeFolder::Lookup::exact};
};

FileEntry server(std::string path, std::uint64_t size = 1, std::string fast = "f", std::string sha = "s") {
    return {std::move(path), size, std::move(fast), std::move(sha)};
}

FileEntry local(std::string path, std::uint64_t size = 1, std::string fast = "f") {
    return {std::move(path), size, std::move(fast), ""};
}

std::vector<std::string> paths_of(const std::vector<FileEntry>& entries) {
    std::vector<std::string> out;
    for (const FileEntry& e : entries) out.push_back(e.path);
    return out;
}

std::vector<std::string> paths_of(const FileList& list) {
    std::vector<std::string> out;
    for (const FileEntryView e : list) out.push_back(std::string(e.path));
    return out;
}

std::vector<std::string> paths_at(const FileList& list, const std::vector<std::size_t>& positions) {
    std::vector<std::string> out;
    for (const std::size_t i : positions) out.push_back(std::string(list[i].path));
    return out;
}

TEST_F(SyncPlan, InPlaceNeedsTheSamePathSizeAndFastHash) {
    const LocalIndex index = index_by_path({local("a"), local("b", 2), local("c", 1, "other"), local("e", 0, ""),
                                            local("Case")},
                                           NameCase::sensitive);
    struct Case {
        FileEntry entry;
        bool in_place;
    };
    const std::vector<Case> cases = {
        {server("a"), true},          {server("a", 1, "f", "a different sha256 plays no part"), true},
        {server("b"), false},                                   // size differs
        {server("c"), false},                                   // fast hash differs
        {server("d"), false},                                   // missing
        {server("e", 0, ""), true},                             // two empty fast hashes are equal
        {server("e", 0, "h"), false}, {server("case"), false},  // paths compare by bytes
        {server("a/"), false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_in_place(c.entry, index, disk), c.in_place) << c.entry.path;

    const FileList list = std::vector<FileEntry>{server("d"), server("a"), server("c"), server("b")};
    EXPECT_EQ(paths_at(list, LocalComparison(list, index, disk).not_in_place()),
              (std::vector<std::string>{"d", "c", "b"}));  // manifest order
}

TEST_F(SyncPlan, LocalIndexFindsByExactPathAndKeepsTheLastOfARepeat) {
    for (const NameCase names : {NameCase::sensitive, NameCase::insensitive}) {
        const LocalIndex index = index_by_path({local("b"), local("a", 1), local("c"), local("a", 2)}, names);
        EXPECT_EQ(paths_of(index.files()), (std::vector<std::string>{"a", "b", "c"}));
        ASSERT_NE(index.find("a", disk), nullptr);
        EXPECT_EQ(index.find("a", disk)->size, 2u);
        EXPECT_EQ(index.find("a/", disk), nullptr);
        EXPECT_EQ(index.find("", disk), nullptr);
        EXPECT_EQ(index_by_path({}, names).find("a", disk), nullptr);
    }
}

// Ids go with their records when the index sorts them, and the last of a repeated path counts with its id.
TEST_F(SyncPlan, LocalIndexKeepsEachIdWithItsRecord) {
    std::vector<FileEntry> files;
    std::vector<platform::FileId> ids;
    for (const char* path : {"q", "c", "x", "a", "c", "m", "b", "z", "a", "k"}) {
        files.push_back(local(path, ids.size()));
        ids.push_back({7, ids.size()});
    }
    const LocalIndex index(files, ids, NameCase::insensitive);
    EXPECT_EQ(paths_of(index.files()), (std::vector<std::string>{"a", "b", "c", "k", "m", "q", "x", "z"}));
    // Each record's size is its position in the input, as is its id's file number: a lookup of another spelling
    // that opens id {7, n} finds the record of size n.
    struct OpensId final : FileLookup {
        platform::FileId id;
        std::optional<platform::FileId> open_id(std::string_view) override { return id; }
    } lookup;
    for (const FileEntry& file : index.files()) {
        lookup.id = {7, file.size};
        const std::string other(1, static_cast<char>(file.path[0] - 'a' + 'A'));
        EXPECT_EQ(index.find(other, lookup), &file) << file.path;
    }
    EXPECT_EQ(index.files()[0].size, 8u);  // the last "a"
}

TEST_F(SyncPlan, DeletionsAreUnlistedLocalFilesInByteOrder) {
    const LocalIndex index = index_by_path({local("z.bin"), local("keep.bin"), local(".sync_manifest.json"),
                                            local("sub/.sync_manifest.json"), local("B"), local("a/b"), local("a.b"),
                                            local("\xc3\xa9")},
                                           NameCase::sensitive);
    const std::vector<FileEntry> list = {server("keep.bin"), server("missing.bin")};
    EXPECT_EQ(LocalComparison(list, index, disk).deletions(),
              (std::vector<std::string>{"B", "a.b", "a/b", "sub/.sync_manifest.json", "z.bin", "\xc3\xa9"}));
    // With an empty manifest everything goes but the manifest copy at the top.
    EXPECT_EQ(LocalComparison({}, index, disk).deletions().size(), index.size() - 1);
}

// Partial files go unless a download will resume them: their file is listed and not in place.
TEST_F(SyncPlan, PartialFilesGoUnlessADownloadResumesThem) {
    const LocalIndex sensitive = index_by_path({local("in/place.bin")}, NameCase::sensitive);
    const LocalIndex insensitive = index_by_path({local("in/place.bin")}, NameCase::insensitive);
    const std::vector<FileEntry> list = {server("in/place.bin"), server("wanted.bin"), server("Dir/Wanted.bin"),
                                         server("\U00010428")};
    const std::vector<std::string> partials = {"Dir/Wanted.bin.part", "dir/wanted.bin.part", "gone.bin.part",
                                               "in/place.bin.part",   "wanted.bin.part",     "x/.part",
                                               "\U00010400.part",     "\U00010428.part"};
    EXPECT_EQ(LocalComparison(list, sensitive, disk).partial_deletions(partials),
              (std::vector<std::string>{"dir/wanted.bin.part", "gone.bin.part", "in/place.bin.part", "x/.part",
                                        "\U00010400.part"}));
    EXPECT_EQ(LocalComparison(list, insensitive, disk).partial_deletions(partials),
              (std::vector<std::string>{"gone.bin.part", "in/place.bin.part", "x/.part", "\U00010400.part"}));
    EXPECT_TRUE(LocalComparison(list, sensitive, disk).partial_deletions({}).empty());
}

// Deletions that stand where a download goes are taken out to run first; the rest stay, in order.
TEST_F(SyncPlan, DeletionsInTheWayOfADownloadGoFirst) {
    struct Case {
        std::vector<std::string> downloads;
        std::vector<std::string> deletions;
        std::vector<std::string> first;
        NameCase names = NameCase::sensitive;
    };
    const std::vector<Case> cases = {
        {{"docs"}, {"docs/readme", "docsx/a", "other"}, {"docs/readme"}},  // a folder becomes a file
        {{"docs/readme"}, {"docs", "docs.txt", "doc"}, {"docs"}},          // a file becomes a folder
        {{"a/b"}, {"a", "a/b/c/d.part", "a/bc", "b"}, {"a", "a/b/c/d.part"}},
        {{"a/b/c"}, {"a/b", "a/bb"}, {"a/b"}},
        {{"x"}, {"y/x", "xy"}, {}},
        {{"x"},
         {"x.part/y", "x.part/z/w", "x.partx/y", "y.part/x"},
         {"x.part/y", "x.part/z/w"}},  // a folder on the partial file's name
        {{"d/x"}, {"d/x.part/y"}, {"d/x.part/y"}},
        {{"X"}, {"x.PART/y"}, {"x.PART/y"}, NameCase::insensitive},
        {{"Docs"}, {"docs/readme"}, {}},  // bytes decide
        {{"Docs"}, {"DOCS/x.part", "docs/readme"}, {"DOCS/x.part", "docs/readme"}, NameCase::insensitive},
        {{"d/Readme"}, {"D"}, {"D"}, NameCase::insensitive},
        {{}, {"a"}, {}},
    };
    for (const Case& c : cases) {
        std::vector<FileEntry> entries;
        for (const std::string& path : c.downloads) entries.push_back(server(path));
        const FileList list(entries);
        std::vector<std::size_t> downloads(entries.size());
        std::iota(downloads.begin(), downloads.end(), std::size_t{0});
        std::vector<std::string> deletions = c.deletions;
        EXPECT_EQ(take_deletions_in_the_way(deletions, list, downloads, c.names), c.first) << c.deletions.front();
        std::vector<std::string> rest;
        for (const std::string& path : c.deletions)
            if (std::find(c.first.begin(), c.first.end(), path) == c.first.end()) rest.push_back(path);
        EXPECT_EQ(deletions, rest);
    }
}

TEST_F(SyncPlan, RepeatedPathsAreOneFileOrRejectTheManifest) {
    struct Case {
        std::vector<FileEntry> list;
        std::optional<std::string> rejected;
        std::vector<std::string> kept;  // when accepted
        NameCase names = NameCase::sensitive;
    };
    const std::vector<Case> cases = {
        {{server("a"), server("b")}, std::nullopt, {"a", "b"}},
        {{server("a"), server("b"), server("a"), server("a")}, std::nullopt, {"a", "b"}},
        {{server("b"), server("a"), server("b", 2)}, "b", {}},
        {{server("a"), server("a", 1, "f", "other sha")}, "a", {}},
        {{server("a"), server("a"), server("a", 1, "g")}, "a", {}},
        {{server("A"), server("a")}, std::nullopt, {"A", "a"}},  // bytes decide
        {{}, std::nullopt, {}},
        // Where names ignore case, paths equal but for case are one file: kept once when alike.
        {{server("Dir/A.txt"), server("b"), server("dir/a.TXT")},
         std::nullopt,
         {"Dir/A.txt", "b"},
         NameCase::insensitive},
        {{server("A.txt"), server("a.txt", 2)}, "a.txt", {}, NameCase::insensitive},
        {{server("a.txt", 2), server("B"), server("A.TXT")}, "A.TXT", {}, NameCase::insensitive},
        {{server("A"), server("b")}, std::nullopt, {"A", "b"}, NameCase::insensitive},
        // As the file system keys them: a surrogate pair keeps its case, ς is not σ, while σ is Σ.
        {{server("\U00010400.txt"), server("\U00010428.txt", 2)},
         std::nullopt,
         {"\U00010400.txt", "\U00010428.txt"},
         NameCase::insensitive},
        {{server("\u03c2"), server("\u03c3", 2), server("\u03a3", 3)}, "\u03a3", {}, NameCase::insensitive},
    };
    for (const Case& c : cases) {
        FileList list = c.list;
        std::vector<OtherSpelling> other_spellings;
        EXPECT_EQ(drop_repeated_entries(list, c.names, other_spellings), c.rejected) << &c - &cases[0];
        EXPECT_EQ(paths_of(list), c.rejected ? paths_of(c.list) : c.kept) << &c - &cases[0];
    }
    // Repeats in another spelling are set aside with the spelling kept, for the run to check what each opens.
    FileList list = std::vector<FileEntry>{server("Dir/A.txt"), server("a"), server("dir/a.TXT"), server("a"),
                                           server("DIR/a.txt")};
    std::vector<OtherSpelling> other;
    ASSERT_EQ(drop_repeated_entries(list, NameCase::insensitive, other), std::nullopt);
    ASSERT_EQ(other.size(), 2u);
    EXPECT_EQ(other[0].path + " " + other[0].kept, "dir/a.TXT Dir/A.txt");
    EXPECT_EQ(other[1].path + " " + other[1].kept, "DIR/a.txt Dir/A.txt");
}

}  // namespace
