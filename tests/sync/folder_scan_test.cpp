/*
 * Checks scan_local_files, which walks a target folder and returns one FileEntry per regular file.
 * Each entry is keyed by its '/'-separated path relative to the target, and the list is sorted by
 * the unsigned byte order of that whole path. Each entry carries the file's size and a fast hash.
 * Optional out-parameters report whether the walk was complete, which names ending in ".part" were
 * left out, and one file id per entry in the same order. Links below the target, unsafe names and
 * non-regular files are left out without making the scan incomplete; an absent target is a
 * complete empty scan, while a target that is a file is not.
 */
#include "sync_core/folder_scan.hpp"

#include "sync_core/sha256.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "path_hash.hpp"
#include "test_support.hpp"

namespace {

using namespace sync_common;
using sync_test::write_file;

// Keeps the scan's order, so comparing the result with a literal list checks the sorting as well
// as which files are present.
std::vector<std::string> paths_of(const std::vector<FileEntry>& files) {
    std::vector<std::string> out;
    for (const FileEntry& f : files) out.push_back(f.path);
    return out;
}

class FolderScan : public ::testing::Test {
protected:
    sync_test::TempDir dir;
    // Members are constructed in declaration order, so dir exists before t is bound to its path;
    // declaring t above dir would bind it to an object not yet built.
    const std::filesystem::path& t = dir.path();
};

TEST_F(FolderScan, MissingTargetIsEmptyAndStaysAbsent) {
    ScanOutcome outcome;
    // An absent target gives an empty list yet still counts as complete, and the scan must not
    // create the folder.
    EXPECT_TRUE(scan_local_files(t / "absent", outcome).empty());
    EXPECT_TRUE(outcome.complete);
    EXPECT_FALSE(std::filesystem::exists(t / "absent"));
    // An existing but empty target also gives no entries, here through the overload that takes no
    // outcome.
    EXPECT_TRUE(scan_local_files(t).empty());
}

TEST_F(FolderScan, ListsNestedFilesWithSizeAndFastHash) {
    const std::string big = sync_test::pattern_bytes(70000);
    write_file(t / "a/b/c.bin", "hello");
    write_file(t / "top.bin", big);
    // The manifest is listed like any other file; its leading '.' (0x2E) sorts it ahead of "a".
    write_file(t / ".sync_manifest.json", "{}");
    // Directories, even nested empty ones, produce no entries of their own.
    std::filesystem::create_directories(t / "empty/inner");

    ScanOutcome outcome;
    const auto files = scan_local_files(t, outcome);
    EXPECT_TRUE(outcome.complete);
    ASSERT_EQ(paths_of(files), (std::vector<std::string>{".sync_manifest.json", "a/b/c.bin", "top.bin"}));
    // For the 5-byte file, the expected entry holds the SHA-256 hex of "hello" in its third field
    // and an empty fourth. The 70000-byte file below is instead checked against compute_fast_hash,
    // with its sha256 left empty.
    EXPECT_EQ(files[1], (FileEntry{"a/b/c.bin", 5, sha256_hex(sha256_bytes("hello")), ""}));
    EXPECT_EQ(files[2].size, 70000u);
    EXPECT_EQ(files[2].fast_hash, sync_test::compute_fast_hash(t / "top.bin", 70000));
    EXPECT_TRUE(files[2].sha256.empty());
}

TEST_F(FolderScan, LeavesOutOnlyNamesEndingInPart) {
    // No two names differ only in case: Windows file systems would take them for one file. Where names ignore
    // case "y.PART" is what the download of "y" opens as its partial file.
    const bool ignoring_case = platform::native_name_case() == platform::NameCase::insensitive;
    // Only the end of the file's own name counts: "x.part.bin", "x.partial", the bare "part" and a
    // file inside a directory called "d.part" all stay listed.
    for (const char* name : {"x.bin.part", "x.part", "x.part.bin", "x.partial", "y.PART", "d.part/y.bin", "part"})
        write_file(t / name, "1");
    std::vector<std::string> listed = {"d.part/y.bin", "part", "x.part.bin", "x.partial"};
    // Where names keep their case, "y.PART" is an ordinary name and is listed after "x.partial" in
    // byte order.
    if (!ignoring_case) listed.push_back("y.PART");
    EXPECT_EQ(paths_of(scan_local_files(t)), listed);
    // The partial files left out are reported on their own, for the run to remove what it no longer needs.
    write_file(t / "sub/z.bin.part", "2");
    ScanOutcome outcome;
    std::vector<std::string> partial_files;
    // The new partial file adds nothing to the list, so the count is unchanged. partial_files
    // receives the left-out paths in the same byte order, so "sub/..." comes before "x...".
    EXPECT_EQ(scan_local_files(t, outcome, partial_files).size(), listed.size());
    std::vector<std::string> partials = {"sub/z.bin.part", "x.bin.part", "x.part"};
    if (ignoring_case) partials.push_back("y.PART");
    EXPECT_EQ(partial_files, partials);
}

// Each file's id, read as it is opened for its fast hash, by position: two names of one file (a hard link) share it.
TEST_F(FolderScan, GivesEachFilesIdWhereAsked) {
    // The ids vector is filled with one id per entry and matches files by index.
    write_file(t / "b/one", "1");
    write_file(t / "a", "2");
    std::filesystem::create_hard_link(t / "b/one", t / "c");
    ScanOutcome outcome;
    std::vector<std::string> partial_files;
    std::vector<platform::FileId> ids;
    const auto files = scan_local_files(t, outcome, partial_files, &ids);
    ASSERT_EQ(paths_of(files), (std::vector<std::string>{"a", "b/one", "c"}));
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_TRUE(ids[0].known() && ids[1].known());
    EXPECT_NE(ids[0], ids[1]);
    // The hard link "c" opens the same file as "b/one", so their ids match while "a" has its own.
    EXPECT_EQ(ids[1], ids[2]);
    // The same ids as a folder gives, which is how the run asks which file a path opens.
    platform::Folder folder;
    ASSERT_EQ(folder.open(t / "b"), platform::Folder::Reach::ok);
    // Asking the opened folder "b" for the id of "one" must give the id the scan recorded for
    // "b/one".
    EXPECT_EQ(folder.file_id(std::filesystem::path("one").native()), ids[1]);
}

// The whole relative path is compared byte by byte, not directory by directory: "a.b" < "a/b" <
// "a0" because '.' is 0x2E, '/' 0x2F and '0' 0x30. '~' is 0x7E; the name whose first byte is 0xC3
// comes after it only because bytes compare as unsigned, since a signed 0xC3 would be negative and
// sort first.
TEST_F(FolderScan, SortsByUnsignedBytes) {
    for (const char* name : {"a/b", "a.b", "C", "b", "a0", "\xc3\xa9.txt", "~"})
        write_file(t / sync_test::u8path(name), "");
    std::filesystem::create_directories(t / "a");
    // '.' < '/' < '0'; upper case before lower; UTF-8 lead bytes after all ASCII.
    EXPECT_EQ(paths_of(scan_local_files(t)),
              (std::vector<std::string>{"C", "a.b", "a/b", "a0", "b", "~", "\xc3\xa9.txt"}));
}

#ifndef _WIN32
// A directory link leading outside, a link looping back to the target, a file link and a dangling
// link are all left out, and none of them makes the scan incomplete.
TEST_F(FolderScan, NeverEntersOrListsLinks) {
    sync_test::TempDir outside;
    write_file(outside.path() / "secret.bin", "outside");
    write_file(t / "real/file.bin", "inside");
    std::filesystem::create_directory_symlink(outside.path(), t / "to_outside");
    std::filesystem::create_directory_symlink(t, t / "real/loop");  // a cycle back to the target
    std::filesystem::create_symlink(t / "real/file.bin", t / "file_link.bin");
    std::filesystem::create_symlink(t / "nowhere", t / "dangling");

    ScanOutcome outcome;
    EXPECT_EQ(paths_of(scan_local_files(t, outcome)), (std::vector<std::string>{"real/file.bin"}));
    EXPECT_TRUE(outcome.complete);
}

// The target itself is reached through a link; entries are relative to it, so the file shows as
// "f".
TEST_F(FolderScan, TargetThatIsALinkIsFollowed) {
    sync_test::TempDir real;
    write_file(real.path() / "f", "x");
    std::filesystem::create_directory_symlink(real.path(), t / "target");
    EXPECT_EQ(paths_of(scan_local_files(t / "target")), (std::vector<std::string>{"f"}));
}

TEST_F(FolderScan, SkipsWhatIsNotARegularFileOrHasAnUnsafeName) {
    write_file(t / "keep", "");
    write_file(t / "a:b", "");  // ':' never passes the path rule
    write_file(t / "back\\slash", "");
    // mkfifo makes a named pipe, which is not a regular file and must be passed over like the
    // names holding ':' or '\\'.
    ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
    ScanOutcome outcome;
    EXPECT_EQ(paths_of(scan_local_files(t, outcome)), (std::vector<std::string>{"keep"}));
    EXPECT_TRUE(outcome.complete);
}

TEST_F(FolderScan, UnreadableFileIsListedWithEmptyFastHash) {
    // Root ignores permission bits, so the file would still be readable and the case would prove
    // nothing.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    write_file(t / "locked", "abc");
    std::filesystem::permissions(t / "locked", std::filesystem::perms::none);
    const auto files = scan_local_files(t);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].size, 3u);
    // The file is still listed with its size, 3; only its fast hash is left empty.
    EXPECT_EQ(files[0].fast_hash, "");
}
#endif

// Unlike an absent target, a target that is a plain file yields no entries and marks the scan
// incomplete.
TEST_F(FolderScan, TargetThatIsAFileIsAnIncompleteEmptyScan) {
    write_file(t / "plain", "x");
    ScanOutcome outcome;
    EXPECT_TRUE(scan_local_files(t / "plain", outcome).empty());
    EXPECT_FALSE(outcome.complete);
}

// Nests 200 directories named "d" and expects the single leaf with its full 200-level relative
// path.
TEST_F(FolderScan, DeepTreesDoNotExhaustTheStack) {
    std::filesystem::path deep = t;
    std::string expected;
    // Builds the path on disk and the expected string ("d/" repeated 200 times) in step.
    for (int i = 0; i < 200; ++i) {
        deep /= "d";
        expected += "d/";
    }
    write_file(deep / "leaf", "x");
    EXPECT_EQ(paths_of(scan_local_files(t)), (std::vector<std::string>{expected + "leaf"}));
}

}  // namespace
