#pragma once
// What the log window draws and where: the log text, the progress bar with its figures, and the id
// line. Painting works on any device context, so tests draw into a bitmap and read its pixels.

#include "sync_core/windows_headers.hpp"

#include <cstdint>
#include <string>

namespace sync_windows {

inline constexpr COLORREF kBackgroundColour = RGB(240, 240, 240);
inline constexpr COLORREF kLogTextColour = RGB(60, 60, 60);
inline constexpr COLORREF kBarTrackColour = RGB(220, 220, 220);
inline constexpr COLORREF kBarFillColour = RGB(99, 102, 241);
inline constexpr COLORREF kFiguresColour = RGB(100, 100, 100);
inline constexpr COLORREF kIdTextColour = RGB(140, 140, 140);

inline constexpr int kBarLength = 150;

// One consistent reading of the shared state for one paint.
struct LogWindowView {
    std::wstring log_text;
    std::wstring id_text;
    std::uint64_t total_bytes = 0;
    std::uint64_t done_bytes = 0;
    bool completed = false;
    double speed_mib_s = 0.0;
};

// Copies the log text under its lock and reads each counter once.
LogWindowView read_log_window_view();

// done / total, at most 1; held below 0.999 until the sync has completed, so a running sync never
// looks finished. Only meaningful when total > 0.
double progress_ratio(std::uint64_t done, std::uint64_t total, bool completed);

// Length in pixels of the bar's fill: the fraction of a pixel is dropped.
int bar_fill_length(double ratio);

// "done/total (percent) speed" while running, "done/total (100.0%) [同步已完成]" when completed.
std::wstring progress_figures(const LogWindowView& view, double ratio);

// Draws everything but the background (the window class erases it) into `dc`.
void paint_log_window(HDC dc, const RECT& client, const LogWindowView& view);

}  // namespace sync_windows
