#include "sync_core/log_lines.hpp"

#include "sync_core/platform.hpp"
#include "sync_core/sync_display.hpp"
#include "sync_core/ui_state.hpp"

#include <array>
#include <string>

namespace sync_common {
namespace {

// Adds a line at the end, dropping the oldest when the list is full. ui_mutex held.
void append_line(UiState& ui, std::wstring line) {
    if (ui.log_lines.size() >= kMaxLogLines) ui.log_lines.erase(ui.log_lines.begin());
    ui.log_lines.push_back(std::move(line));
}

// ui_mutex held.
void rebuild_log_text(UiState& ui) {
    ui.log_text.clear();
    for (const std::wstring& line : ui.log_lines) {
        ui.log_text.append(line);
        ui.log_text.push_back(L'\n');
    }
}

bool carries_a_status(std::wstring_view line) {
    static constexpr std::array<std::wstring_view, 3> kStatuses = {kStatusDownloading, kStatusOk, kStatusFailed};
    for (const std::wstring_view status : kStatuses)
        if (line.find(status) != std::wstring_view::npos) return true;
    return false;
}

// After the lock is released, so that the window's paint never waits on a window message.
void tell_display() {
    if (SyncDisplay* display = sync_display()) display->log_changed();
}

}  // namespace

void log_message(std::wstring_view line) {
    platform::write_console_line(line);
    {
        std::lock_guard lock(ui_state.ui_mutex);
        append_line(ui_state, std::wstring(line));
        rebuild_log_text(ui_state);
    }
    tell_display();
}

void log_progress(std::wstring_view path, std::wstring_view status, std::int32_t index, std::int32_t count) {
    std::wstring line = L"进度 [";
    line.append(std::to_wstring(index)).append(L"/").append(std::to_wstring(count)).append(L"] ");
    line.append(status).append(L" ").append(path);
    platform::write_console_line(line);
    {
        std::lock_guard lock(ui_state.ui_mutex);
        // The file's earlier progress line is found by its path and a status word, both as substrings.
        bool replaced = false;
        for (std::wstring& earlier : ui_state.log_lines) {
            if (earlier.find(path) != std::wstring::npos && carries_a_status(earlier)) {
                earlier = std::move(line);
                replaced = true;
                break;
            }
        }
        if (!replaced) append_line(ui_state, std::move(line));
        rebuild_log_text(ui_state);
    }
    tell_display();
}

}  // namespace sync_common
