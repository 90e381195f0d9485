// Writing files below the target: the two open modes, and what is refused instead of written through.
#include "sync_core/platform.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "test_support.hpp"

namespace {

using sync_common::platform::OutputFile;
using Mode = OutputFile::Mode;

using sync_test::read_file;

bool write_with(const std::filesystem::path& path, Mode mode, std::string_view bytes) {
    OutputFile file;
    return file.open(path, mode) && file.write(bytes.data(), bytes.size());
}

TEST(OutputFile, TruncateEmptiesAndAppendExtends) {
    sync_test::TempDir dir;
    const auto path = dir.path() / "a.bin.part";
    ASSERT_TRUE(write_with(path, Mode::append, "hello"));  // created when missing, in either mode
    EXPECT_EQ(read_file(path), "hello");
    ASSERT_TRUE(write_with(path, Mode::append, " world"));
    EXPECT_EQ(read_file(path), "hello world");
    ASSERT_TRUE(write_with(path, Mode::truncate, "ab"));
    EXPECT_EQ(read_file(path), "ab");
    const std::string big = sync_test::pattern_bytes(300000);
    ASSERT_TRUE(write_with(dir.path() / "new.bin", Mode::truncate, big));
    EXPECT_EQ(read_file(dir.path() / "new.bin"), big);
}

TEST(OutputFile, RefusesWhatIsNotARegularFile) {
    sync_test::TempDir dir;
    std::filesystem::create_directories(dir.path() / "folder");
    for (const Mode mode : {Mode::truncate, Mode::append}) {
        OutputFile file;
        EXPECT_FALSE(file.open(dir.path() / "folder", mode));
        EXPECT_FALSE(file.is_open());
        EXPECT_FALSE(file.write("x", 1));
    }
#ifndef _WIN32
    // A FIFO planted under the name must be refused without blocking the open.
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    EXPECT_FALSE(write_with(dir.path() / "fifo", Mode::truncate, "x"));
#endif
}

#ifndef _WIN32
// A link in the last component is refused, never followed: the file it names stays as it was, and a
// dangling link does not create its target.
TEST(OutputFile, NeverWritesThroughALink) {
    sync_test::TempDir dir;
    const auto victim = dir.path() / "victim.txt";
    sync_test::write_file(victim, "precious");
    std::filesystem::create_symlink(victim, dir.path() / "a.part");
    std::filesystem::create_symlink(dir.path() / "nowhere", dir.path() / "b.part");
    for (const Mode mode : {Mode::truncate, Mode::append}) {
        EXPECT_FALSE(write_with(dir.path() / "a.part", mode, "overwritten"));
        EXPECT_FALSE(write_with(dir.path() / "b.part", mode, "created"));
    }
    EXPECT_EQ(read_file(victim), "precious");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "nowhere"));
}
#endif

}  // namespace
