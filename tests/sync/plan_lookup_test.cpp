// Which file a listed path names where names ignore case: the plan asks the file system (here a folder of the
// test's making) which file the path opens, and compares that file's id with the records of other spellings.
// The same trees are looked up as Windows and Wine do (the name as spelled first, then one of the same key) and as
// a folder that heeds case does (exactly).
#include "fake_folder.hpp"
#include "sync_core/sync_plan.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace sync_common;
using platform::NameCase;
using sync_test::FakeFolder;
using Lookup = FakeFolder::Lookup;

FileList listed(const std::vector<std::string>& entries) {
    std::vector<FileEntry> out;
    for (const std::string& entry : entries) {
        const std::size_t eq = entry.find('=');
        out.push_back({entry.substr(0, eq), 1, eq == std::string::npos ? "f" : entry.substr(eq + 1), "s"});
    }
    return FileList(out);
}

TEST(PlanLookup, AListedPathNamesTheRecordOfTheFileItOpens) {
    struct Case {
        std::vector<std::string> disk;
        std::string path;
        std::string found_ignoring_case;  // the record found, "" for none
        std::string found_exactly;
        bool asks;  // whether the file system is asked at all
    };
    const std::vector<Case> cases = {
        {{"D/x"}, "d/x", "D/x", "", true},  // one spelling on disk
        {{"Top.TXT"}, "top.txt", "Top.TXT", "", true},
        {{"a/B/c"}, "A/b/C", "a/B/c", "", true},
        {{"\u03a3/g"}, "\u03c3/G", "\u03a3/g", "", true},  // σ is Σ
        {{"D/x"}, "D/x", "D/x", "D/x", false},             // its own spelling: never asked
        {{"d/x", "D/x"}, "d/x", "d/x", "d/x", false},
        {{"\U00010400"}, "\U00010428", "", "", false},  // a surrogate pair keeps its case: no record of the key
        {{"D/x"}, "d/y", "", "", false},
        // Two spellings of a name on the way, the listed one not leading to the record: a file, an empty folder,
        // a link, a folder holding other names.
        {{"d", "D/x"}, "d/x", "", "", true},
        {{"d/", "D/x"}, "d/x", "", "", true},
        {{"d@", "D/x"}, "d/x", "", "", true},
        {{"d/x", "D/y"}, "d/y", "", "", true},
        {{"d/x", "D/y"}, "D/x", "", "", true},
        {{"a/b/", "A/B/c"}, "a/b/c", "", "", true},  // two levels down
        {{"a/x", "A/b/c"}, "a/B/c", "", "", true},
        {{"a.txt/", "A.TXT"}, "a.txt", "", "", true},  // a folder under the listed spelling
        {{"a.txt@", "A.TXT"}, "a.txt", "", "", true},  // a link under it
    };
    for (const Case& c : cases) {
        for (const Lookup lookup : {Lookup::ignoring_case, Lookup::exact}) {
            FakeFolder disk(c.disk, lookup);
            const LocalIndex index = disk.index(NameCase::insensitive);
            const FileEntry* found = index.find(c.path, disk);
            const std::string& expected = lookup == Lookup::exact ? c.found_exactly : c.found_ignoring_case;
            EXPECT_EQ(found == nullptr ? "" : found->path, expected) << c.path << " in " << c.disk.front();
            EXPECT_EQ(disk.asked > 0, c.asks) << c.path << " in " << c.disk.front();
        }
    }
    // Where names differ by case only the own spelling counts, and nothing is asked.
    FakeFolder disk({"D/x"}, Lookup::ignoring_case);
    EXPECT_EQ(disk.index(NameCase::sensitive).find("d/x", disk), nullptr);
    EXPECT_EQ(disk.asked, 0);
}

TEST(PlanLookup, ARecordWithoutAnIdIsFoundByItsOwnSpellingAlone) {
    FakeFolder disk({"D/x"}, Lookup::ignoring_case);
    const LocalIndex index({FileEntry{"D/x", 1, "f", ""}}, {platform::FileId{}}, NameCase::insensitive);
    EXPECT_EQ(index.find("d/x", disk), nullptr);
    EXPECT_NE(index.find("D/x", disk), nullptr);
}

// The file system is asked once per listed path without a record of its own spelling, whatever the plan reads.
TEST(PlanLookup, EachListedPathIsAskedAboutOnce) {
    FakeFolder disk({"D/x", "D/y=old", "a", "B"}, Lookup::ignoring_case);
    const FileList list = listed({"d/x", "d/y", "a", "b", "c"});
    const LocalIndex index = disk.index(NameCase::insensitive);
    const LocalComparison comparison(list, index, disk);
    EXPECT_EQ(comparison.not_in_place(), (std::vector<std::size_t>{1, 4}));
    EXPECT_TRUE(comparison.deletions().empty());
    EXPECT_EQ(comparison.partial_deletions({"D/X.part", "c.part", "d/Y.PART"}), (std::vector<std::string>{"D/X.part"}));
    EXPECT_EQ(disk.asked, 3);  // d/x, d/y and b; a is found in its own spelling, c has no record of its key
}

// Deletions planned before the downloads: a local file stays when a listed path opens it.
TEST(PlanLookup, PlannedDeletionsKeepWhatAListedPathOpens) {
    struct Case {
        std::vector<std::string> disk;
        std::vector<std::string> list;
        std::vector<std::string> deleted_ignoring_case;
        std::vector<std::string> deleted_exactly;
    };
    const std::vector<Case> cases = {
        {{"Data/A.bin", "Data/other.bin", "README", "readme.old", "\U00010400.txt", ".SYNC_MANIFEST.JSON"},
         {"data/a.bin", "ReadMe", "\U00010428.txt"},
         {"Data/other.bin", "readme.old", "\U00010400.txt"},
         {"Data/A.bin", "Data/other.bin", "README", "readme.old", "\U00010400.txt"}},
        {{"d/x", "D/y", "a.txt", "A.txt=other", "e", "E/f", "\u03a3/g"},
         {"d/x", "d/y", "a.txt", "\u03c3/G"},
         {"A.txt", "D/y", "E/f", "e"},
         {"A.txt", "D/y", "E/f", "e", "\u03a3/g"}},
        {{"d", "D/x"}, {"d/x"}, {"D/x", "d"}, {"D/x", "d"}},
        {{"d@", "D/x"}, {"d/x"}, {"D/x"}, {"D/x"}},
    };
    for (const Case& c : cases) {
        for (const Lookup lookup : {Lookup::ignoring_case, Lookup::exact}) {
            FakeFolder disk(c.disk, lookup);
            const FileList list = listed(c.list);
            const LocalIndex index = disk.index(NameCase::insensitive);
            EXPECT_EQ(LocalComparison(list, index, disk).deletions(),
                      lookup == Lookup::exact ? c.deleted_exactly : c.deleted_ignoring_case)
                << c.disk.front() << (lookup == Lookup::exact ? " exactly" : " ignoring case");
        }
    }
}

// A run as the sync run makes it, on the folder: the plan, the deletions in the way, the downloads (each writing
// its path as the file system resolves it), the self-check, then the deletions, each asked about as it is carried
// out. True when the self-check found every listed file in place.
bool run(FakeFolder& disk, const FileList& list, std::size_t& downloaded, std::size_t& planned_deletions) {
    constexpr NameCase names = NameCase::insensitive;
    std::vector<std::size_t> downloads;
    std::vector<std::string> deletions;
    {
        const LocalIndex local = disk.index(names);
        LocalComparison comparison(list, local, disk);
        deletions = comparison.deletions();
        downloads = comparison.release_not_in_place();
    }
    downloaded = downloads.size();
    planned_deletions = deletions.size();
    const DeletionGuard guard(list, names);
    for (const std::string& path : take_deletions_in_the_way(deletions, list, downloads, names))
        if (guard.may_delete(path, disk, false)) disk.remove(path);
    for (const std::size_t i : downloads) (void)disk.write(list[i].path, std::string(list[i].fast_hash));
    const LocalIndex local = disk.index(names);
    const bool all_in_place = LocalComparison(list, local, disk).not_in_place().empty();
    for (const std::string& path : deletions)
        if (guard.may_delete(path, disk, all_in_place)) disk.remove(path);
    return all_in_place;
}

// The four trees where a folder holds two spellings of one name on the way, and the one spelling of another case
// than listed: each run ends with every listed path opening its file and nothing unlisted left, a second run
// changing nothing; or fails, keeping every file under a listed name.
TEST(PlanLookup, ARunEndsWithTheListedPathsOpeningTheirFilesOrFails) {
    struct Case {
        const char* name;
        std::vector<std::string> disk;
        std::vector<std::string> list;
        bool synced;
        std::vector<std::string> after_ignoring_case;
        std::vector<std::string> after_exactly;
    };
    const std::vector<Case> cases = {
        {"a file on the folder's name", {"d", "D/x=old"}, {"d/x"}, true, {"D/", "D/x"}, {"D/", "d/", "d/x"}},
        {"a folder on the file's name", {"a.txt/", "A.TXT=old"}, {"a.txt"}, true, {"A.TXT"}, {"a.txt"}},
        {"an empty folder", {"d/", "D/x"}, {"d/x"}, true, {"D/", "d/", "d/x"}, {"D/", "d/", "d/x"}},
        {"a link", {"d@", "D/x"}, {"d/x"}, false, {"D/", "D/x", "d@"}, {"D/", "D/x", "d@"}},
        {"one spelling", {"D/x"}, {"d/x"}, true, {"D/", "D/x"}, {"D/", "d/", "d/x"}},
        {"one spelling, other contents", {"D/x=old"}, {"d/x"}, true, {"D/", "D/x"}, {"D/", "d/", "d/x"}},
        {"two spellings of the file", {"a.txt", "A.txt=other"}, {"a.txt"}, true, {"a.txt"}, {"a.txt"}},
    };
    for (const Case& c : cases) {
        for (const Lookup lookup : {Lookup::ignoring_case, Lookup::exact}) {
            const std::string row = std::string(c.name) + (lookup == Lookup::exact ? ", exactly" : ", ignoring case");
            FakeFolder disk(c.disk, lookup);
            const FileList list = listed(c.list);
            std::size_t downloads = 0;
            std::size_t deletions = 0;
            EXPECT_EQ(run(disk, list, downloads, deletions), c.synced) << row;
            const std::vector<std::string> after = disk.entries();
            EXPECT_EQ(after, lookup == Lookup::exact ? c.after_exactly : c.after_ignoring_case) << row;
            if (!c.synced) continue;
            // Every listed path opens a file with its contents, and a second run finds nothing to do.
            const LocalIndex local = disk.index(NameCase::insensitive);
            for (const FileEntryView entry : list) EXPECT_TRUE(is_in_place(entry, local, disk)) << row;
            EXPECT_TRUE(run(disk, list, downloads, deletions)) << row;
            EXPECT_EQ(downloads + deletions, 0u) << row;
            EXPECT_EQ(disk.entries(), after) << row;
        }
    }
}

// Before each deletion: a file that a listed path opens stays, and a failed run deletes nothing under a listed name.
TEST(PlanLookup, ADeletionIsDecidedByWhatTheListedPathsOpenThen) {
    const FileList list = listed({"d/x", "b"});
    FakeFolder disk({"D/x", "d/", "B", "c"}, Lookup::ignoring_case);
    const DeletionGuard guard(list, NameCase::insensitive);
    // d/x opens nothing (the empty d is found first), so D/x may go; B is what b opens; c has no listed key.
    EXPECT_TRUE(guard.may_delete("D/x", disk, true));
    EXPECT_FALSE(guard.may_delete("B", disk, true));
    EXPECT_TRUE(guard.may_delete("c", disk, true));
    EXPECT_FALSE(guard.may_delete("D/x", disk, false));
    EXPECT_TRUE(guard.may_delete("c", disk, false));
    disk.asked = 0;
    EXPECT_TRUE(guard.may_delete("c", disk, true));
    EXPECT_EQ(disk.asked, 0);  // no listed path of its key: nothing to ask
    // Where names differ by case no deletion is under a listed name.
    EXPECT_TRUE(DeletionGuard(list, NameCase::sensitive).may_delete("B", disk, false));
}

// A path left out as a repeat of another spelling must open the kept one's file: not where a folder on the way
// holds both spellings, nor in a folder that heeds case.
TEST(PlanLookup, ARepeatInAnotherSpellingOpensTheKeptFileOrIsNamed) {
    const std::vector<OtherSpelling> spellings = {{"d/x", "D/X"}};
    struct Case {
        std::vector<std::string> disk;
        Lookup lookup;
        bool apart;
    };
    const std::vector<Case> cases = {
        {{"D/X"}, Lookup::ignoring_case, false},
        {{"D/X", "d/"}, Lookup::ignoring_case, true},  // d/x opens nothing
        {{"D/X", "d/x"}, Lookup::ignoring_case, true},
        {{"D/X"}, Lookup::exact, true},
        {{}, Lookup::ignoring_case, true},  // the kept one opens nothing either
    };
    for (const Case& c : cases) {
        FakeFolder disk(c.disk, c.lookup);
        const std::vector<const OtherSpelling*> apart = spellings_kept_apart(spellings, disk);
        EXPECT_EQ(apart.empty(), !c.apart) << (c.disk.empty() ? "" : c.disk.back());
        if (!apart.empty()) {
            EXPECT_EQ(apart.front(), &spellings.front());
        }
    }
    FakeFolder none({}, Lookup::exact);
    EXPECT_TRUE(spellings_kept_apart({}, none).empty());
}

// Partial files of listed files, every spelling of them, once every listed file is in place.
TEST(PlanLookup, LeftoverPartialFilesAreThoseOfListedFilesUnderAnySpelling) {
    const FileList list = listed({"a.txt", "x/y"});
    const std::vector<std::string> partials = {"A.TXT.part", "X/y.PART", "a.txt.part", "b.part", "x/Y.part"};
    EXPECT_EQ(partial_files_of_listed(list, partials, NameCase::insensitive),
              (std::vector<std::string>{"A.TXT.part", "X/y.PART", "a.txt.part", "x/Y.part"}));
    EXPECT_EQ(partial_files_of_listed(list, partials, NameCase::sensitive), (std::vector<std::string>{"a.txt.part"}));
    EXPECT_TRUE(partial_files_of_listed(list, {}, NameCase::insensitive).empty());
}

}  // namespace
