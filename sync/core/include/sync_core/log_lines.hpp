#pragma once
// Writing the log lines that the log window shows (kept in ui_state.hpp) and the console echoes. The main
// thread and the download jobs write them; the display (sync_display.hpp) hears of every change.

#include <cstdint>
#include <string_view>

namespace sync_common {

// The statuses of a file's progress line. A later progress line of the same file replaces an earlier
// one only when that one carries one of them.
inline constexpr std::wstring_view kStatusDownloading = L"正在下载";
inline constexpr std::wstring_view kStatusOk = L"ok";
inline constexpr std::wstring_view kStatusFailed = L"失败";

// Appends a line to the log and echoes it to the console. Any thread but the window's.
void log_message(std::wstring_view line);

// Writes the file's progress line ("进度 [index/count] status path"), replacing the first line that
// contains `path` and one of the three statuses, or appending it when there is none.
void log_progress(std::wstring_view path, std::wstring_view status, std::int32_t index, std::int32_t count);

}  // namespace sync_common
