// Planning a sync without I/O: what is in place, what to download, what to delete, repeated paths.
#include "sync_core/sync_plan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

namespace {

using namespace sync_common;
using platform::NameCase;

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

TEST(SyncPlan, InPlaceNeedsTheSamePathSizeAndFastHash) {
    const LocalIndex index = index_by_path(
        {local("a"), local("b", 2), local("c", 1, "other"), local("e", 0, ""), local("Case")});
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
    for (const Case& c : cases) EXPECT_EQ(is_in_place(c.entry, index), c.in_place) << c.entry.path;

    const FileList list = std::vector<FileEntry>{server("d"), server("a"), server("c"), server("b")};
    EXPECT_EQ(paths_at(list, entries_not_in_place(list, index)),
              (std::vector<std::string>{"d", "c", "b"}));  // manifest order
}

TEST(SyncPlan, LocalIndexFindsByExactPathAndKeepsTheLastOfARepeat) {
    const LocalIndex index = index_by_path({local("b"), local("a", 1), local("c"), local("a", 2)});
    EXPECT_EQ(paths_of(index.files()), (std::vector<std::string>{"a", "b", "c"}));
    ASSERT_NE(index.find("a"), nullptr);
    EXPECT_EQ(index.find("a")->size, 2u);
    EXPECT_EQ(index.find("a/"), nullptr);
    EXPECT_EQ(index.find(""), nullptr);
    EXPECT_EQ(index_by_path({}).find("a"), nullptr);
}

TEST(SyncPlan, DeletionsAreUnlistedLocalFilesInByteOrder) {
    const LocalIndex index = index_by_path({local("z.bin"), local("keep.bin"), local(".sync_manifest.json"),
                                            local("sub/.sync_manifest.json"), local("B"), local("a/b"), local("a.b"),
                                            local("\xc3\xa9")});
    const std::vector<FileEntry> list = {server("keep.bin"), server("missing.bin")};
    EXPECT_EQ(plan_deletions(list, index, NameCase::sensitive),
              (std::vector<std::string>{"B", "a.b", "a/b", "sub/.sync_manifest.json", "z.bin", "\xc3\xa9"}));
    // With an empty manifest everything goes but the manifest copy at the top.
    EXPECT_EQ(plan_deletions({}, index, NameCase::sensitive).size(), index.size() - 1);
}

// Where the file system ignores case, "Data/A.bin" on disk is the file the passes wrote as "data/a.bin"; a
// letter beyond the basic plane keeps its case, so "\U00010400" is another file than "\U00010428".
TEST(SyncPlan, LocalNamesEqualButForCaseStayWhereNamesIgnoreCase) {
    const std::vector<FileEntry> files = {local("Data/A.bin"), local("Data/other.bin"), local("README"),
                                          local("readme.old"), local("\U00010400.txt")};
    const std::vector<FileEntry> list = {server("data/a.bin"), server("ReadMe"), server("\U00010428.txt")};
    EXPECT_EQ(plan_deletions(list, index_by_path(files, NameCase::insensitive), NameCase::insensitive),
              (std::vector<std::string>{"Data/other.bin", "readme.old", "\U00010400.txt"}));
    EXPECT_EQ(plan_deletions(list, index_by_path(files, NameCase::sensitive), NameCase::sensitive),
              (std::vector<std::string>{"Data/A.bin", "Data/other.bin", "README", "readme.old", "\U00010400.txt"}));
}

// Where names ignore case the in-place check finds a local file as the file system would: the exact
// spelling first, then one that differs only in case. Folders differing in case are one folder.
TEST(SyncPlan, InPlaceFindsNamesAsTheFileSystemDoesWhereCaseIsIgnored) {
    const std::vector<FileEntry> files = {local("D/f"), local("D/x"), local("Top.TXT", 2), local("\U00010400")};
    const LocalIndex insensitive = index_by_path(files, NameCase::insensitive);
    const LocalIndex sensitive = index_by_path(files, NameCase::sensitive);
    struct Case {
        FileEntry entry;
        bool in_place_ignoring_case;
        bool in_place_by_bytes;
    };
    const std::vector<Case> cases = {
        {server("d/f"), true, false},         {server("d/X"), true, false},
        {server("D/x"), true, true},          {server("top.txt", 2), true, false},
        {server("top.txt", 3), false, false},  // found, but not the same content
        {server("d/g"), false, false},        {server("d"), false, false},
        {server("\U00010428"), false, false},  // a surrogate pair keeps its case
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_in_place(c.entry, insensitive), c.in_place_ignoring_case) << c.entry.path;
        EXPECT_EQ(is_in_place(c.entry, sensitive), c.in_place_by_bytes) << c.entry.path;
    }
    // Entries whose folders differ only in case share the folder: both are in place, nothing is deleted.
    const std::vector<FileEntry> list = {server("d/x"), server("D/f")};
    const LocalIndex shared = index_by_path({local("d/x"), local("d/f")}, NameCase::insensitive);
    EXPECT_TRUE(entries_not_in_place(list, shared).empty());
    EXPECT_TRUE(plan_deletions(list, shared, NameCase::insensitive).empty());
}

// A folder that holds two spellings of one name tells them apart (a folder that heeds case, or a tree made
// where names do): a listed path leads to its own spelling where there is one, and the other is a file of
// its own. Through "d" the file system never comes to "D/y", nor through the file "e" to "E/f".
TEST(SyncPlan, TwoSpellingsOnDiskAreTwoNames) {
    const LocalIndex index = index_by_path({local("d/x"), local("D/y"), local("a.txt"), local("A.txt", 1, "other"),
                                            local("e"), local("E/f"), local("\u03a3/g")},
                                           NameCase::insensitive);
    struct Case {
        std::string path;
        const char* found;  // the record found, or nullptr
    };
    // A name on disk in two spellings (d and D, a.txt and A.txt, the file e and the folder E) leads each spelling to
    // its own; one on disk in one spelling (f, \u03a3) is found by any.
    const std::vector<Case> cases = {
        {"d/x", "d/x"},     {"D/x", nullptr}, {"d/y", nullptr}, {"D/y", "D/y"},           {"a.txt", "a.txt"},
        {"A.txt", "A.txt"}, {"e/f", nullptr}, {"E/F", "E/f"},   {"\u03c3/G", "\u03a3/g"},
    };
    for (const Case& c : cases) {
        const FileEntry* found = index.find(c.path);
        EXPECT_EQ(found == nullptr ? std::string("none") : found->path, c.found == nullptr ? "none" : c.found)
            << c.path;
    }
    const std::vector<FileEntry> list = {server("d/x"), server("d/y"), server("a.txt"), server("\u03c3/G")};
    EXPECT_EQ(plan_deletions(list, index, NameCase::insensitive),
              (std::vector<std::string>{"A.txt", "D/y", "E/f", "e"}));
    EXPECT_EQ(paths_at(list, entries_not_in_place(list, index)), (std::vector<std::string>{"d/y"}));
}

// Partial files go unless a download will resume them: their file is listed and not in place.
TEST(SyncPlan, PartialFilesGoUnlessADownloadResumesThem) {
    const LocalIndex index = index_by_path({local("in/place.bin")});
    const std::vector<FileEntry> list = {server("in/place.bin"), server("wanted.bin"), server("Dir/Wanted.bin"),
                                         server("\U00010428")};
    const std::vector<std::string> partials = {"Dir/Wanted.bin.part", "dir/wanted.bin.part", "gone.bin.part",
                                               "in/place.bin.part",   "wanted.bin.part",     "x/.part",
                                               "\U00010400.part",     "\U00010428.part"};
    EXPECT_EQ(plan_partial_deletions(list, index, partials, NameCase::sensitive),
              (std::vector<std::string>{"dir/wanted.bin.part", "gone.bin.part", "in/place.bin.part", "x/.part",
                                        "\U00010400.part"}));
    EXPECT_EQ(plan_partial_deletions(list, index, partials, NameCase::insensitive),
              (std::vector<std::string>{"gone.bin.part", "in/place.bin.part", "x/.part", "\U00010400.part"}));
    EXPECT_TRUE(plan_partial_deletions(list, index, {}, NameCase::sensitive).empty());
}

// Deletions that stand where a download goes are taken out to run first; the rest stay, in order.
TEST(SyncPlan, DeletionsInTheWayOfADownloadGoFirst) {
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

TEST(SyncPlan, RepeatedPathsAreOneFileOrRejectTheManifest) {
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
        EXPECT_EQ(drop_repeated_entries(list, c.names), c.rejected) << &c - &cases[0];
        EXPECT_EQ(paths_of(list), c.rejected ? paths_of(c.list) : c.kept) << &c - &cases[0];
    }
}

}  // namespace
