#pragma once
// What the log window shows besides the progress bar, shared between threads: the log lines and their
// text, whether a sync is running, and the machine's id line. The log operations (log_lines.hpp) write the
// lines, the progress operations (progress_state.hpp) the flag, and the Windows program the id; the
// window's thread reads them all. Nothing here knows of windows: the Windows program keeps the log
// window's handle itself.

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace sync_common {

// The window shows the newest lines only; older ones are dropped as new ones arrive.
inline constexpr std::size_t kMaxLogLines = 12;
// What the window shows until the first line is logged.
inline constexpr std::wstring_view kInitialLogText = L"正在初始化数据同步...\n";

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

// Whether a sync is running. Takes the lock and releases it at once, so that no message box or drawing
// waits with it held.
bool sync_in_progress();

}  // namespace sync_common
