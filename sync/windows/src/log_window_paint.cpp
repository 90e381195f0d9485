/*
 * Takes one snapshot of the shared log and progress state and draws the log text, a progress bar
 * with its figures, and the id line into any device context. progress_ratio and bar_fill_length
 * turn byte counts into the bar's fill, and progress_figures formats the text beside it. Each
 * paint creates and deletes its own font and brushes, so no GDI object is kept between paints.
 */
#include "log_window_paint.hpp"

#include "gdi_handles.hpp"
#include "sync_core/progress_state.hpp"
#include "sync_core/ui_state.hpp"

#include <algorithm>
#include <climits>
#include <cwchar>

namespace sync_windows {
namespace {

constexpr int kMargin = 15;
constexpr int kFontHeight = -11;  // negative: character height in pixels, not cell height
constexpr wchar_t kFontFace[] = L"Microsoft YaHei";
// 2 to the 20th, so figures are shown in MiB.
constexpr double kBytesPerMiB = 1048576.0;
constexpr double kRunningRatioCap = 0.999;
constexpr std::size_t kFiguresCapacity = 128;

// DrawTextW takes an int length, so longer text is cut at INT_MAX units.
int text_length(const std::wstring& text) { return static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX)); }

// box is taken by value because DrawTextW wants a non-const RECT pointer.
void draw_text(HDC dc, const std::wstring& text, RECT box, COLORREF colour, UINT format) {
    ::SetTextColor(dc, colour);
    ::DrawTextW(dc, text.c_str(), text_length(text), &box, format);
}

// A new brush per fill, deleted by BrushHandle right after; when creation fails, nothing is
// filled.
void fill_solid(HDC dc, const RECT& box, COLORREF colour) {
    const BrushHandle brush(::CreateSolidBrush(colour));
    if (brush) ::FillRect(dc, &box, brush.get());
}

double to_mib(std::uint64_t bytes) { return static_cast<double>(bytes) / kBytesPerMiB; }

}  // namespace

LogWindowView read_log_window_view() {
    auto& ui = sync_common::ui_state;
    auto& progress = sync_common::progress_state;
    LogWindowView view;
    {
        // The log text is copied under ui_mutex so a concurrent writer cannot change it mid-copy.
        const std::lock_guard lock(ui.ui_mutex);
        view.log_text = ui.log_text;
    }
    // Written once before the tray thread started; no lock needed.
    view.id_text = ui.id_text;
    // Each counter is loaded on its own, so done and total may come from slightly different
    // moments; progress_ratio caps the ratio at 1 anyway.
    view.total_bytes = progress.total_bytes.load();
    view.done_bytes = progress.done_bytes.load();
    view.completed = progress.completed.load();
    view.speed_mib_s = progress.speed_mib_s.load();
    return view;
}

double progress_ratio(std::uint64_t done, std::uint64_t total, bool completed) {
    // A zero total returns 0 instead of dividing by zero.
    if (total == 0) return 0.0;
    double ratio = std::min(static_cast<double>(done) / static_cast<double>(total), 1.0);
    // For example, 999.5 of 1000 bytes gives 0.9995, held at 0.999, which shows as 99.9% until
    // completed is set.
    if (!completed && ratio >= kRunningRatioCap) ratio = kRunningRatioCap;
    return ratio;
}

// 150 times 0.999 is 149.85, which becomes 149, so a running bar stays at least one pixel short.
int bar_fill_length(double ratio) { return static_cast<int>(kBarLength * ratio); }

std::wstring progress_figures(const LogWindowView& view, double ratio) {
    wchar_t buffer[kFiguresCapacity] = {};
    const double done = to_mib(view.done_bytes);
    const double total = to_mib(view.total_bytes);
    if (view.completed)
        std::swprintf(buffer, kFiguresCapacity, L"%.1fM/%.1fM (100.0%%) [同步已完成]", done, total);
    else
        std::swprintf(buffer, kFiguresCapacity, L"%.1fM/%.1fM (%.1f%%) %.2fM/s", done, total, 100.0 * ratio,
                      view.speed_mib_s);
    return buffer;
}

void paint_log_window(HDC dc, const RECT& client, const LogWindowView& view) {
    ::SetBkMode(dc, TRANSPARENT);
    const FontHandle font(::CreateFontW(kFontHeight, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                        OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, 0, kFontFace));
    // Declared after font, so it is destroyed first: the previous font goes back into the dc
    // before FontHandle deletes the new one, since a font still selected must not be deleted.
    const ScopedSelection selected(dc, font.get());

    const RECT r{client.left + kMargin, client.top + kMargin, client.right - kMargin, client.bottom - kMargin};

    // The log box ends 70 pixels above the client bottom, which is 55 above r.bottom, leaving room
    // for the bar row and the id line.
    draw_text(dc, view.log_text, RECT{r.left, r.top, r.right, client.bottom - 70}, kLogTextColour, DT_WORDBREAK);

    // Without a known total, only the log and the id line are drawn.
    if (view.total_bytes > 0) {
        const double ratio = progress_ratio(view.done_bytes, view.total_bytes, view.completed);
        // The bar is 12 pixels high, 41 to 29 pixels above r.bottom; the track spans kBarLength
        // and the fill is drawn over it.
        const int bar_top = r.bottom - 41;
        const int bar_bottom = r.bottom - 29;
        fill_solid(dc, RECT{r.left, bar_top, r.left + kBarLength, bar_bottom}, kBarTrackColour);
        fill_solid(dc, RECT{r.left, bar_top, r.left + bar_fill_length(ratio), bar_bottom}, kBarFillColour);
        // The figures start 160 pixels right of r.left, 10 pixels past the bar's end, in a row
        // centred about the bar.
        draw_text(dc, progress_figures(view, ratio), RECT{r.left + 160, r.bottom - 45, r.right, r.bottom - 25},
                  kFiguresColour, DT_SINGLELINE | DT_VCENTER);
    }

    // The id line takes the last 20 pixels of the inner rectangle.
    draw_text(dc, L"ID: " + view.id_text, RECT{r.left, r.bottom - 20, r.right, r.bottom}, kIdTextColour,
              DT_SINGLELINE | DT_VCENTER);
}

}  // namespace sync_windows
