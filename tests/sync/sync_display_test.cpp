// The program's display hears of the changes of the log and the progress.
#include "sync_core/sync_display.hpp"

#include "sync_core/log_lines.hpp"
#include "sync_core/progress_state.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using namespace sync_common;

// The program's display hears of every log line and every byte count, from whichever thread wrote it.
TEST(SyncDisplay, IsToldOfEveryChange) {
    struct Counting final : SyncDisplay {
        std::atomic<int> logs{0};
        std::atomic<int> progress{0};
        void log_changed() noexcept override { ++logs; }
        void progress_changed() noexcept override { ++progress; }
    } display;
    set_sync_display(&display);
    log_message(L"one");
    std::thread worker([] {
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

}  // namespace
