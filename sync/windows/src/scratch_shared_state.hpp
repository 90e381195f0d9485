#pragma once
// SCRATCH: stand-in for the shared log/progress state until it lands on main. Delete afterwards.

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace sync_common {

struct UiState {
    std::vector<std::wstring> log_lines;
    std::wstring log_text = L"正在初始化数据同步...\n";
    bool syncing = false;
    std::mutex ui_mutex;
    std::wstring id_text;
    std::atomic<void*> log_window{nullptr};
};

struct ProgressState {
    std::atomic<std::uint64_t> total_bytes{0};
    std::atomic<std::uint64_t> done_bytes{0};
    std::atomic<std::uint64_t> last_sample_bytes{0};
    std::atomic<bool> completed{false};
    std::atomic<bool> reset_pending{true};
    std::atomic<double> speed_mib_s{0.0};
    std::atomic<std::int64_t> last_sample_time{0};
    std::deque<double> speed_samples;
};

inline UiState& ui_state() {
    static UiState state;
    return state;
}
inline ProgressState& progress_state() {
    static ProgressState state;
    return state;
}

inline std::wstring widen_bytes(const std::string& bytes) {
    std::wstring out;
    for (unsigned char c : bytes) out.push_back(static_cast<wchar_t>(c));
    return out;
}

inline void log_message(const std::wstring& line) {
    auto& ui = ui_state();
    {
        std::lock_guard lock(ui.ui_mutex);
        if (ui.log_lines.size() > 11) ui.log_lines.erase(ui.log_lines.begin());
        ui.log_lines.push_back(line);
        ui.log_text.clear();
        for (const auto& l : ui.log_lines) ui.log_text += l + L"\n";
    }
}

}  // namespace sync_common

#include "sync_core/http_types.hpp"
#include "sync_core/sync_config.hpp"

namespace sync_common {
inline SyncConfig read_sync_config(const std::vector<std::string>& args) {
    SyncConfig c;
    for (std::size_t i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == "--url") c.url = args[i + 1];
        if (args[i] == "--target") c.target = std::filesystem::path(std::u8string(args[i + 1].begin(), args[i + 1].end()));
        if (args[i] == "--secret") c.secret = args[i + 1];
    }
    return c;
}
inline bool parse_url(const std::string& url, HttpEndpoint& e) {
    if (url.rfind("http://", 0) != 0) return false;
    auto rest = url.substr(7);
    auto slash = rest.find('/');
    auto hp = rest.substr(0, slash);
    auto colon = hp.rfind(':');
    e.host = hp.substr(0, colon);
    e.port = colon == std::string::npos ? 80 : std::atoi(hp.c_str() + colon + 1);
    return !e.host.empty();
}
inline void run_sync(const SyncConfig&, const HttpEndpoint&) {
    log_message(L"[*]正在计算同步数据...");
    auto& p = progress_state();
    p.total_bytes = 2 * 1048576; p.done_bytes = 1048576;
    { std::lock_guard l(ui_state().ui_mutex); ui_state().syncing = true; }
}
}  // namespace sync_common
