/*
 * Holds the process-wide log and progress state, the command-line options, a URL parser and a sync
 * run that only logs and sets the counters. log_message writes each line to stdout and into
 * ui_state's rolling line list under ui_mutex; run_sync fills progress_state's byte counters and
 * marks ui_state as syncing; read_sync_options and parse_url turn the arguments into a SyncConfig
 * and an HttpEndpoint.
 */
#pragma once
// SCRATCH: stand-in for the shared log/progress state and options until they land on main. Delete afterwards.

#include "sync_core/http_types.hpp"
#include "sync_core/sync_config.hpp"

#include <atomic>
#include <cstdio>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace sync_common {

inline constexpr std::size_t kMaxSpeedSamples = 10;

// log_lines, log_text and syncing are read and written under ui_mutex; log_window is atomic so it
// can be read without that lock.
struct UiState {
    std::mutex ui_mutex;
    std::vector<std::wstring> log_lines;
    std::wstring log_text = L"正在初始化数据同步...\n";
    bool syncing = false;
    std::wstring id_text;
    std::atomic<void*> log_window{nullptr};
};

// reset_pending starts true, so the first speed step takes the current done_bytes as its baseline;
// speed_samples is a plain deque with no lock of its own.
struct ProgressState {
    std::atomic<std::uint64_t> total_bytes{0};
    std::atomic<std::uint64_t> done_bytes{0};
    std::atomic<std::uint64_t> last_sample_bytes{0};
    std::atomic<bool> completed{false};
    std::atomic<bool> reset_pending{true};
    std::atomic<double> speed_mib_s{0.0};
    std::atomic<std::chrono::steady_clock::time_point> last_sample_time{std::chrono::steady_clock::now()};
    std::deque<double> speed_samples;
};

inline UiState ui_state;
inline ProgressState progress_state;

inline std::wstring widen_bytes(std::string_view bytes) {
    std::wstring out;
    for (unsigned char c : bytes) out.push_back(static_cast<wchar_t>(c));
    return out;
}

// At most 12 lines are kept: with 12 held, the oldest is dropped before the new one goes in.
// log_text is rebuilt from the list each time, so the first message replaces the initial text.
inline void log_message(std::wstring_view line) {
    auto& ui = ui_state;
    std::fputws((std::wstring(line) + L"\n").c_str(), stdout);
    std::fflush(stdout);
    {
        std::lock_guard lock(ui.ui_mutex);
        if (ui.log_lines.size() > 11) ui.log_lines.erase(ui.log_lines.begin());
        ui.log_lines.emplace_back(line);
        ui.log_text.clear();
        for (const auto& l : ui.log_lines) ui.log_text += l + L"\n";
    }
}

struct SyncOptions {
    SyncConfig config;
    std::string problem;
};

inline SyncOptions read_sync_options(int argc, const char* const* argv) {
    SyncOptions o;
    SyncConfig& c = o.config;
    // Reads flag and value pairs; a flag in last place has no value and is ignored, and a repeated
    // flag keeps its last value.
    for (int i = 1; i + 1 < argc; ++i) {
        std::string a = argv[i], v = argv[i + 1];
        if (a == "--url") c.url = v;
        if (a == "--target") c.target = std::filesystem::path(std::u8string(v.begin(), v.end()));
        if (a == "--secret") c.secret = v;
    }
    if (c.url.empty()) o.problem = "missing --url (this build has no default)";
    return o;
}
inline bool parse_url(std::string_view url, HttpEndpoint& e) {
    if (!url.starts_with("http://")) return false;
    auto rest = std::string(url.substr(7));
    auto slash = rest.find('/');
    auto hp = rest.substr(0, slash);
    auto colon = hp.rfind(':');
    e.host = hp.substr(0, colon);
    e.port = colon == std::string::npos ? 80 : std::atoi(hp.c_str() + colon + 1);
    return !e.host.empty();
}
inline void run_sync(const SyncConfig&, const HttpEndpoint&) {
    log_message(L"[*]正在计算同步数据...");
    progress_state.total_bytes = 2 * 1048576;
    progress_state.done_bytes = 1048576;
    std::lock_guard l(ui_state.ui_mutex);
    ui_state.syncing = true;
}
}  // namespace sync_common
