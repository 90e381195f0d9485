// The log lines that the log window shows.
#include "sync_core/log_lines.hpp"

#include "sync_core/ui_state.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using namespace sync_common;

// Returns a copy taken under ui_mutex, so the test compares a consistent snapshot even while other
// threads log.
std::vector<std::wstring> lines() {
    std::lock_guard lock(ui_state.ui_mutex);
    return ui_state.log_lines;
}

std::wstring text() {
    std::lock_guard lock(ui_state.ui_mutex);
    return ui_state.log_text;
}

// The lines are process-wide; every test starts from their state at program start.
class LogLines : public ::testing::Test {
protected:
    // Puts the shared log back to its program-start state: an empty list, but log_text holding the
    // initial message.
    void SetUp() override {
        std::lock_guard lock(ui_state.ui_mutex);
        ui_state.log_lines.clear();
        ui_state.log_text = kInitialLogText;
    }
};

TEST_F(LogLines, WindowTextIsTheNewestTwelveLines) {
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

TEST_F(LogLines, ProgressLineIsReplacedWhereItStands) {
    log_message(L"[*]待下载资源数: 2个");
    // The later ok update for "dir/a.bin" overwrites this line in place rather than appending
    // after "between".
    log_progress(L"dir/a.bin", kStatusDownloading, 1, 2);
    log_message(L"between");
    log_progress(L"dir/a.bin", kStatusOk, 1, 2);
    log_progress(L"b.bin", kStatusFailed, 2, 2);
    EXPECT_EQ(lines(), (std::vector<std::wstring>{L"[*]待下载资源数: 2个", L"进度 [1/2] ok dir/a.bin", L"between",
                                                  L"进度 [2/2] 失败 b.bin"}));
    EXPECT_EQ(text(), L"[*]待下载资源数: 2个\n进度 [1/2] ok dir/a.bin\nbetween\n进度 [2/2] 失败 b.bin\n");
}

// Matching is by substrings: the path anywhere in a line, and any of the three status words anywhere.
TEST_F(LogLines, ProgressMatchesTheFirstLineHoldingPathAndStatus) {
    struct Case {
        const char* what;
        std::vector<std::wstring> before;
        std::wstring path;
        std::vector<std::wstring> after;
    };
    // Each case logs its lines, then one ok progress for its path at 9/9, and the first line
    // holding both the path and a status word is replaced. "a/bc" contains "a/b", "failed" is not
    // a status word, and "book.txt" holds "ok".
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
        // Called by hand to clear the shared lines between cases that run inside one test.
        SetUp();
        for (const std::wstring& line : c.before) log_message(line);
        log_progress(c.path, kStatusOk, 9, 9);
        EXPECT_EQ(lines(), c.after) << c.what;
    }
}

TEST_F(LogLines, ProgressLineThatDroppedOutIsAppendedAgain) {
    log_progress(L"first.bin", kStatusDownloading, 1, 1);
    // One progress line plus 12 fillers makes 13, so the progress line falls out of the window and
    // the update finds nothing to replace.
    for (int i = 0; i < 12; ++i) log_message(L"filler");
    log_progress(L"first.bin", kStatusOk, 1, 1);
    const std::vector<std::wstring> kept = lines();
    ASSERT_EQ(kept.size(), 12u);
    EXPECT_EQ(kept.back(), L"进度 [1/1] ok first.bin");
    EXPECT_EQ(kept.front(), L"filler");
}

// Workers write their files' progress lines at once; the list keeps its limit and the text its lines.
TEST_F(LogLines, ConcurrentProgressLinesKeepTheLineLimit) {
    // 8 threads × 20 files × 2 updates all touch the shared list. Afterwards the text's length
    // must equal the kept lines plus one newline each.
    constexpr int kThreads = 8;
    constexpr int kFilesPerThread = 20;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int f = 0; f < kFilesPerThread; ++f) {
                const std::wstring wpath = L"t" + std::to_wstring(t) + L"/f" + std::to_wstring(f);
                log_progress(wpath, kStatusDownloading, f + 1, kFilesPerThread);
                log_progress(wpath, kStatusOk, f + 1, kFilesPerThread);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(lines().size(), kMaxLogLines);
    EXPECT_EQ(text().size(), [] {
        std::size_t n = 0;
        for (const std::wstring& line : lines()) n += line.size() + 1;
        return n;
    }());
}

}  // namespace
