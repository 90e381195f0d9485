#pragma once
// The log lines that the log window shows and the console echoes, and whether a sync is running.
// The main thread and the download jobs write them; the window's thread reads them. The display
// (sync_display.hpp) hears of every change.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace sync_common {

// The window shows the newest lines only; older ones are dropped as new ones arrive.
inline constexpr std::size_t kMaxLogLines = 12;
// What the window shows until the first line is logged.
inline constexpr std::wstring_view kInitialLogText = L"正在初始化数据同步...\n";

// The statuses of a file's progress line. A later progress line of the same file replaces an earlier
// one only when that one carries one of them.
inline constexpr std::wstring_view kStatusDownloading = L"正在下载";
inline constexpr std::wstring_view kStatusOk = L"ok";
inline constexpr std::wstring_view kStatusFailed = L"失败";

struct UiState {
    std::mutex ui_mutex;
    std::vector<std::wstring> log_lines;     // guarded by ui_mutex; at most kMaxLogLines, oldest first
    std::wstring log_text{kInitialLogText};  // guarded by ui_mutex; every line followed by "\n"
    bool syncing = false;                    // guarded by ui_mutex
    // Written once before the window's thread starts, then only read, without the lock.
    std::wstring id_text;
};

// The one process-wide instance.
extern UiState ui_state;

// One wide character per byte, of the same value (no UTF-8 decoding): the hardware id's text. Names in
// log lines go through shown_text (log_text.hpp) instead.
std::wstring widen_bytes(std::string_view bytes);

// Appends a line to the log and echoes it to the console. Any thread but the window's.
void log_message(std::wstring_view line);

// Writes the file's progress line ("进度 [index/count] status path"), replacing the first line that
// contains `path` and one of the three statuses, or appending it when there is none.
void log_progress(std::wstring_view path, std::wstring_view status, std::int32_t index, std::int32_t count);

}  // namespace sync_common
