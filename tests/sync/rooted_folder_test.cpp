// Writing files below the target: every act goes through a folder held open, one name at a time; the
// two open modes, and what is refused instead of written through; which file a path opens.
#include "sync_core/folder_scan.hpp"
#include "sync_core/platform.hpp"
#include "sync_core/rooted_path.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "test_support.hpp"

namespace {

using namespace sync_common;
using platform::Folder;
using platform::OutputFile;
using Mode = OutputFile::Mode;
using Reach = Folder::Reach;

using sync_test::read_file;

platform::NativeName name(const char* text) { return std::filesystem::path(text).native(); }

bool write_with(const std::filesystem::path& folder_path, const char* file, Mode mode, std::string_view bytes) {
    Folder folder;
    OutputFile out;
    return folder.open(folder_path) == Reach::ok && folder.open_output(name(file), mode, out) &&
           out.write(bytes.data(), bytes.size());
}

TEST(RootedFolder, TruncateEmptiesAndAppendExtends) {
    sync_test::TempDir dir;
    const auto path = dir.path() / "a.bin.part";
    ASSERT_TRUE(write_with(dir.path(), "a.bin.part", Mode::append, "hello"));  // created when missing, in either mode
    EXPECT_EQ(read_file(path), "hello");
    ASSERT_TRUE(write_with(dir.path(), "a.bin.part", Mode::append, " world"));
    EXPECT_EQ(read_file(path), "hello world");
    ASSERT_TRUE(write_with(dir.path(), "a.bin.part", Mode::truncate, "ab"));
    EXPECT_EQ(read_file(path), "ab");
    const std::string big = sync_test::pattern_bytes(300000);
    ASSERT_TRUE(write_with(dir.path(), "new.bin", Mode::truncate, big));
    EXPECT_EQ(read_file(dir.path() / "new.bin"), big);
}

TEST(RootedFolder, RefusesWhatIsNotARegularFile) {
    sync_test::TempDir dir;
    std::filesystem::create_directories(dir.path() / "folder");
    for (const Mode mode : {Mode::truncate, Mode::append}) EXPECT_FALSE(write_with(dir.path(), "folder", mode, "x"));
#ifndef _WIN32
    // A FIFO planted under the name must be refused without blocking the open.
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    EXPECT_FALSE(write_with(dir.path(), "fifo", Mode::truncate, "x"));
#endif
}

TEST(RootedFolder, RenamesRemovesAndReportsStatus) {
    sync_test::TempDir dir;
    sync_test::write_file(dir.path() / "a.part", "new");
    sync_test::write_file(dir.path() / "a", "old");
    Folder folder;
    ASSERT_EQ(folder.open(dir.path()), Reach::ok);
    const platform::EntryStatus status = folder.status(name("a.part"));
    EXPECT_EQ(status.kind, platform::EntryKind::regular_file);
    EXPECT_EQ(status.size, 3u);
    EXPECT_EQ(status.links, 1u);
    EXPECT_EQ(folder.status(name("absent")).kind, platform::EntryKind::missing);
    ASSERT_TRUE(folder.rename(name("a.part"), name("a")));
    EXPECT_EQ(read_file(dir.path() / "a"), "new");
    EXPECT_TRUE(folder.remove(name("a")));
    EXPECT_FALSE(folder.remove(name("a")));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "a"));
}

TEST(RootedFolder, PlaceMakesMissingFoldersOnlyWhenAsked) {
    sync_test::TempDir dir;
    EXPECT_EQ(open_rooted_place(dir.path(), "x/y/z.bin", false).reach, Reach::missing);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "x"));
    const RootedPlace place = open_rooted_place(dir.path(), "x/y/z.bin", true);
    ASSERT_EQ(place.reach, Reach::ok);
    EXPECT_EQ(place.name, name("z.bin"));
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "x/y"));
    sync_test::write_file(dir.path() / "file", "x");
    EXPECT_EQ(open_rooted_place(dir.path(), "file/z.bin", true).reach, Reach::not_folder);
}

// What a tree that changed its shape leaves where a file must go: a folder holding only folders and
// partial files goes; one holding anything else keeps that, and stays.
TEST(RootedFolder, LeftoverFoldersGoOnlyWhenTheyHoldNothingButFoldersAndPartialFiles) {
    sync_test::TempDir dir;
    std::filesystem::create_directories(dir.path() / "a/b/c");
    std::filesystem::create_directories(dir.path() / "a/e");
    sync_test::write_file(dir.path() / "a/b/x.bin.part", "half");
    EXPECT_TRUE(remove_leftover_folder(dir.path(), "a"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "a"));

    std::filesystem::create_directories(dir.path() / "k/l");
    sync_test::write_file(dir.path() / "k/l/x.part", "half");
    sync_test::write_file(dir.path() / "k/keep.txt", "the user's");
    EXPECT_FALSE(remove_leftover_folder(dir.path(), "k"));
    EXPECT_EQ(read_file(dir.path() / "k/keep.txt"), "the user's");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "k/l"));  // what could go is gone
    EXPECT_FALSE(remove_leftover_folder(dir.path(), "absent"));

    Folder folder;
    ASSERT_EQ(folder.open(dir.path()), Reach::ok);
    std::filesystem::create_directories(dir.path() / "empty");
    EXPECT_FALSE(folder.remove(name("empty")));     // a file's removal never takes a folder
    EXPECT_FALSE(folder.remove_folder(name("k")));  // not empty
    EXPECT_TRUE(folder.remove_folder(name("empty")));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "empty"));
}

// Which file a path below the target opens: the id a scan reads for it, nothing for a folder or a missing
// name, one folder held open for the paths of one folder and asked for again after another.
TEST(RootedFolder, TargetLookupGivesTheIdOfTheFileAPathOpens) {
    sync_test::TempDir dir;
    for (const char* path : {"a/b/one", "a/b/two", "a/c", "top"}) sync_test::write_file(dir.path() / path, path);
    std::filesystem::create_directories(dir.path() / "a/empty");
    ScanOutcome outcome;
    std::vector<std::string> partial_files;
    std::vector<platform::FileId> ids;
    const std::vector<FileEntry> files = scan_local_files(dir.path(), outcome, partial_files, &ids);
    ASSERT_EQ(files.size(), 4u);
    TargetLookup lookup(dir.path());
    for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(lookup.open_id(files[i].path), ids[i]) << files[i].path;
    for (const char* path : {"a/b", "a/empty", "a/missing", "missing/x", "top/x", "a/c/x", "a/b/one"}) {
        const std::optional<platform::FileId> id = lookup.open_id(path);
        EXPECT_EQ(id.has_value(), std::string_view(path) == "a/b/one") << path;
    }
    // Where names ignore case a path of another spelling opens the file.
    if (platform::native_name_case() == platform::NameCase::insensitive) {
        EXPECT_EQ(lookup.open_id("A/B/ONE"), ids[0]);
    }
}

#ifndef _WIN32
// No link at any level: neither the file itself nor a folder on the way.
TEST(RootedFolder, TargetLookupOpensNothingThroughALink) {
    sync_test::TempDir dir;
    sync_test::TempDir outside;
    sync_test::write_file(outside.path() / "x", "outside");
    std::filesystem::create_directories(dir.path() / "d");
    std::filesystem::create_symlink(outside.path() / "x", dir.path() / "d/x");
    std::filesystem::create_directory_symlink(outside.path(), dir.path() / "l");
    TargetLookup lookup(dir.path());
    EXPECT_FALSE(lookup.open_id("d/x"));
    EXPECT_FALSE(lookup.open_id("l/x"));
    EXPECT_FALSE(lookup.open_id("d/missing"));
}

// Links inside a leftover folder stay, and so does what they lead to.
TEST(RootedFolder, LeftoverFolderWithALinkStays) {
    sync_test::TempDir dir;
    sync_test::TempDir outside;
    sync_test::write_file(outside.path() / "x.part", "precious");
    std::filesystem::create_directories(dir.path() / "a");
    std::filesystem::create_symlink(outside.path() / "x.part", dir.path() / "a/x.part");
    std::filesystem::create_directory_symlink(outside.path(), dir.path() / "a/d");
    EXPECT_FALSE(remove_leftover_folder(dir.path(), "a"));
    EXPECT_FALSE(remove_leftover_folder(dir.path(), "a/d"));
    EXPECT_EQ(read_file(outside.path() / "x.part"), "precious");
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "a/d"));
}

// A link in any component is refused, never followed: the file it names stays as it was, a dangling
// link does not create its target, and a folder link leads nowhere.
TEST(RootedFolder, NeverActsThroughALink) {
    sync_test::TempDir dir;
    sync_test::TempDir outside;
    const auto victim = outside.path() / "victim.txt";
    sync_test::write_file(victim, "precious");
    std::filesystem::create_symlink(victim, dir.path() / "a.part");
    std::filesystem::create_symlink(outside.path() / "nowhere", dir.path() / "b.part");
    for (const Mode mode : {Mode::truncate, Mode::append}) {
        EXPECT_FALSE(write_with(dir.path(), "a.part", mode, "overwritten"));
        EXPECT_FALSE(write_with(dir.path(), "b.part", mode, "created"));
    }
    std::filesystem::create_directory_symlink(outside.path(), dir.path() / "linkdir");
    EXPECT_EQ(open_rooted_place(dir.path(), "linkdir/victim.txt", true).reach, Reach::link);
    EXPECT_EQ(open_rooted_place(dir.path(), "linkdir/new/x", true).reach, Reach::link);
    EXPECT_EQ(read_file(victim), "precious");
    EXPECT_FALSE(std::filesystem::exists(outside.path() / "nowhere"));
    EXPECT_FALSE(std::filesystem::exists(outside.path() / "new"));
}

// A file with a second name (a hard link from outside) is never opened for writing.
TEST(RootedFolder, RefusesAFileWithMoreThanOneLink) {
    sync_test::TempDir dir;
    sync_test::TempDir outside;
    sync_test::write_file(outside.path() / "victim.bin", "precious");
    ASSERT_EQ(::link((outside.path() / "victim.bin").c_str(), (dir.path() / "f.bin.part").c_str()), 0);
    Folder folder;
    ASSERT_EQ(folder.open(dir.path()), Reach::ok);
    EXPECT_EQ(folder.status(name("f.bin.part")).links, 2u);
    for (const Mode mode : {Mode::truncate, Mode::append})
        EXPECT_FALSE(write_with(dir.path(), "f.bin.part", mode, "x"));
    EXPECT_EQ(read_file(outside.path() / "victim.bin"), "precious");
}

// The folder held open is the one acted on: swapping it for a link afterwards changes nothing.
TEST(RootedFolder, AFolderSwappedForALinkIsNotFollowed) {
    sync_test::TempDir dir;
    sync_test::TempDir outside;
    const RootedPlace place = open_rooted_place(dir.path(), "sub/f.bin", true);
    ASSERT_EQ(place.reach, Reach::ok);
    std::filesystem::rename(dir.path() / "sub", dir.path() / "sub.old");
    std::filesystem::create_directory_symlink(outside.path(), dir.path() / "sub");
    OutputFile out;
    ASSERT_TRUE(place.folder.open_output(place.name, Mode::truncate, out));
    ASSERT_TRUE(out.write("x", 1));
    EXPECT_TRUE(std::filesystem::is_empty(outside.path()));
    EXPECT_EQ(read_file(dir.path() / "sub.old/f.bin"), "x");
}
#endif

}  // namespace
