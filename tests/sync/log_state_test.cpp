// The log lines and the progress counters that the log window shows.
#include "sync_core/log_lines.hpp"
#include "sync_core/progress_state.hpp"
#include "sync_core/sync_display.hpp"

#include <atomic>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using namespace sync_common;

// Each helper reads one shared field under ui_mutex and returns a copy.
std::vector<std::wstring> lines() {
    std::lock_guard lock(ui_state.ui_mutex);
    return ui_state.log_lines;
}

std::wstring text() {
    std::lock_guard lock(ui_state.ui_mutex);
    return ui_state.log_text;
}

bool syncing() {
    std::lock_guard lock(ui_state.ui_mutex);
    return ui_state.syncing;
}

// The records are process-wide; every test starts from their state at program start.
class LogState : public ::testing::Test {
protected:
    // Resets the lines, text and syncing flag. Then begin_progress with no files followed by
    // end_progress_incomplete zeroes the byte counts, leaving completed and syncing false.
    void SetUp() override {
        {
            std::lock_guard lock(ui_state.ui_mutex);
            ui_state.log_lines.clear();
            ui_state.log_text = kInitialLogText;
            ui_state.syncing = false;
        }
        begin_progress({});
        end_progress_incomplete();
    }
};

// Of thirteen lines the newest twelve are kept, oldest first, and the text becomes those lines,
// each ending in '\n'.
TEST_F(LogState, WindowTextIsTheNewestTwelveLines) {
    EXPECT_EQ(text(), L"正在初始化数据同步...\n");
    for (int i = 1; i <= 13; ++i) log_message(L"line " + std::to_wstring(i));

    const std::vector<std::wstring> kept = lines();
    ASSERT_EQ(kept.size(), 12u);
    EXPECT_EQ(kept.front(), L"line 2");
    EXPECT_EQ(kept.back(), L"line 13");
    std::wstring expected;
    for (int i = 2; i <= 13; ++i) expected += L"line " + std::to_wstring(i) + L"\n";
    EXPECT_EQ(text(), expected);
}

TEST_F(LogState, ProgressLineIsReplacedWhereItStands) {
    log_message(L"[*]待下载资源数: 2个");
    log_progress(L"dir/a.bin", kStatusDownloading, 1, 2);
    log_message(L"between");
    // Replaces the downloading line of "dir/a.bin" where it stands, above "between".
    log_progress(L"dir/a.bin", kStatusOk, 1, 2);
    log_progress(L"b.bin", kStatusFailed, 2, 2);
    EXPECT_EQ(lines(), (std::vector<std::wstring>{L"[*]待下载资源数: 2个", L"进度 [1/2] ok dir/a.bin", L"between",
                                                  L"进度 [2/2] 失败 b.bin"}));
    EXPECT_EQ(text(), L"[*]待下载资源数: 2个\n进度 [1/2] ok dir/a.bin\nbetween\n进度 [2/2] 失败 b.bin\n");
}

// Matching is by substrings: the path anywhere in a line, and any of the three status words anywhere.
TEST_F(LogState, ProgressMatchesTheFirstLineHoldingPathAndStatus) {
    struct Case {
        const char* what;
        std::vector<std::wstring> before;
        std::wstring path;
        std::vector<std::wstring> after;
    };
    // The first line containing the path as a substring plus any status word is replaced; when no
    // line matches, the new line is appended.
    const std::vector<Case> cases = {
        {"a prefix path takes the longer path's line when it comes first",
         {L"进度 [1/2] 正在下载 a/bc", L"进度 [2/2] 正在下载 a/b"},
         L"a/b",
         {L"进度 [9/9] ok a/b", L"进度 [2/2] 正在下载 a/b"}},
        {"a line with the path but no status word is passed over",
         {L"failed x.bin", L"进度 [1/1] 正在下载 x.bin"},
         L"x.bin",
         {L"failed x.bin", L"进度 [9/9] ok x.bin"}},
        {"a retry line whose path holds \"ok\" is replaced",
         {L"retry 1/3 book.txt", L"进度 [1/1] 正在下载 book.txt"},
         L"book.txt",
         {L"进度 [9/9] ok book.txt", L"进度 [1/1] 正在下载 book.txt"}},
        {"no matching line: appended at the end",
         {L"[*]正在计算同步数据...", L"进度 [1/1] ok other.bin"},
         L"new.bin",
         {L"[*]正在计算同步数据...", L"进度 [1/1] ok other.bin", L"进度 [9/9] ok new.bin"}},
    };
    for (const Case& c : cases) {
        // Restores the shared state between cases, since they all run within one test.
        SetUp();
        for (const std::wstring& line : c.before) log_message(line);
        log_progress(c.path, kStatusOk, 9, 9);
        EXPECT_EQ(lines(), c.after) << c.what;
    }
}

TEST_F(LogState, ProgressLineThatDroppedOutIsAppendedAgain) {
    log_progress(L"first.bin", kStatusDownloading, 1, 1);
    // Thirteen lines in all push the progress line out, so the ok update is appended at the end.
    for (int i = 0; i < 12; ++i) log_message(L"filler");
    log_progress(L"first.bin", kStatusOk, 1, 1);
    const std::vector<std::wstring> kept = lines();
    ASSERT_EQ(kept.size(), 12u);
    EXPECT_EQ(kept.back(), L"进度 [1/1] ok first.bin");
    EXPECT_EQ(kept.front(), L"filler");
}

// Each byte becomes the wide character of the same value, 0 to 255, with no UTF-8 decoding, so the
// two bytes 0xC3 0xA9 give two characters.
TEST_F(LogState, WidenBytesGivesOneCharacterPerByte) {
    EXPECT_EQ(widen_bytes("\xC3\xA9.bin"), (std::wstring{L'\u00C3', L'\u00A9', L'.', L'b', L'i', L'n'}));
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    const std::wstring wide = widen_bytes(all);
    ASSERT_EQ(wide.size(), 256u);
    // Byte 0xFF must give 255 rather than a sign-extended value, so the bytes are widened as
    // unsigned.
    for (int b = 0; b < 256; ++b) EXPECT_EQ(static_cast<int>(wide[static_cast<std::size_t>(b)]), b);
}

// The program's display hears of every log line and every byte count, from whichever thread wrote it.
TEST_F(LogState, TheDisplayIsToldOfEveryChange) {
    // The counters are atomic because the worker thread calls the overrides while the main thread
    // reads them afterwards.
    struct Counting final : SyncDisplay {
        std::atomic<int> logs{0};
        std::atomic<int> progress{0};
        void log_changed() noexcept override { ++logs; }
        void progress_changed() noexcept override { ++progress; }
    } display;
    set_sync_display(&display);
    log_message(L"one");
    std::thread worker([] {
        // This progress line and "one" make two log changes and the two byte counts make two
        // progress changes. "unseen" is logged after the display is removed and is not counted.
        log_progress(L"a.bin", kStatusDownloading, 1, 1);
        update_file_progress("a.bin", 10);
        update_file_progress("a.bin", 20);
    });
    worker.join();
    set_sync_display(nullptr);
    log_message(L"unseen");
    EXPECT_EQ(display.logs.load(), 2);
    EXPECT_EQ(display.progress.load(), 2);
}

TEST_F(LogState, DoneBytesFollowsTheSumOfTheFileCounts) {
    // Sizes 100 and 50 give a total of 150. done_bytes is the sum of each file's latest count, so
    // a=70 and b=50 give 120, and setting a back to 0 gives 50.
    begin_progress({{"a", 100, "", "x"}, {"b", 50, "", "y"}});
    EXPECT_TRUE(syncing());
    EXPECT_EQ(progress_state.total_bytes.load(), 150u);
    EXPECT_FALSE(progress_state.completed.load());

    update_file_progress("a", 40);
    update_file_progress("b", 50);
    update_file_progress("a", 70);
    EXPECT_EQ(progress_state.done_bytes.load(), 120u);
    update_file_progress("a", 0);  // a failed attempt sets the file back
    EXPECT_EQ(progress_state.done_bytes.load(), 50u);

    // A new run starts from nothing; an update for a cleared path inserts it again.
    begin_progress({{"c", 10, "", "z"}});
    EXPECT_EQ(progress_state.done_bytes.load(), 0u);
    // begin_progress did not seed "c", so after this update the map holds only "a".
    update_file_progress("a", 5);
    EXPECT_EQ(progress_state.done_bytes.load(), 5u);
    std::lock_guard lock(progress_state.file_progress_mutex);
    EXPECT_EQ(progress_state.file_progress.size(), 1u);
}

TEST_F(LogState, FinishClaimsTheTotalAndAnIncompleteEndDoesNot) {
    begin_progress({{"a", 1000, "", "x"}});
    update_file_progress("a", 10);
    // An incomplete end clears syncing but leaves done_bytes at the 10 reached and completed
    // false.
    end_progress_incomplete();
    EXPECT_FALSE(syncing());
    EXPECT_FALSE(progress_state.completed.load());
    EXPECT_EQ(progress_state.done_bytes.load(), 10u);

    begin_progress({{"a", 1000, "", "x"}});
    update_file_progress("a", 10);
    // finish_progress sets done_bytes to the 1000 total even though only 10 were counted.
    finish_progress();
    EXPECT_FALSE(syncing());
    EXPECT_TRUE(progress_state.completed.load());
    EXPECT_EQ(progress_state.done_bytes.load(), 1000u);  // whatever the per-file counts summed to
}

// Workers update their files and progress lines at once; the sum and the list stay consistent.
TEST_F(LogState, ConcurrentUpdatesKeepTheSumAndTheLineLimit) {
    // Each update sets a file's count rather than adding to it, so each of the 160 files ends at
    // 50 × 1000 = 50000. done_bytes must therefore be 8 × 20 × 50000 = 8,000,000 however the
    // threads interleave.
    constexpr int kThreads = 8;
    constexpr int kFilesPerThread = 20;
    constexpr std::uint64_t kSteps = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int f = 0; f < kFilesPerThread; ++f) {
                const std::string path = "t" + std::to_string(t) + "/f" + std::to_string(f);
                const std::wstring wpath = widen_bytes(path);
                log_progress(wpath, kStatusDownloading, f + 1, kFilesPerThread);
                for (std::uint64_t step = 1; step <= kSteps; ++step) update_file_progress(path, step * 1000);
                log_progress(wpath, kStatusOk, f + 1, kFilesPerThread);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(progress_state.done_bytes.load(), std::uint64_t{kThreads} * kFilesPerThread * kSteps * 1000);
    EXPECT_EQ(lines().size(), kMaxLogLines);
    // The text length must match the kept lines plus one '\n' each.
    EXPECT_EQ(text().size(), [] {
        std::size_t n = 0;
        for (const std::wstring& line : lines()) n += line.size() + 1;
        return n;
    }());
}

}  // namespace
