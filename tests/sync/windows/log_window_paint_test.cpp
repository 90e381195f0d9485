// The log window's drawing, painted into a bitmap and checked pixel by pixel: where the bar and its
// fill lie, their colours, and which colour each text line is drawn in.

#include "log_window_paint.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace sync_windows;

constexpr int kWidth = 400;
constexpr int kHeight = 300;
// The layout of a 400 x 300 client area: content inset 15, so the bar track spans x 15..164 and
// y 244..255 (bottom - 15 - 41 to bottom - 15 - 29, exclusive).
constexpr int kBarLeft = 15;
constexpr int kBarTop = 244;
constexpr int kBarBottom = 256;

// A 32-bit top-down bitmap selected into a memory device context, erased as the window class would.
class Canvas {
public:
    Canvas() {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = kWidth;
        info.bmiHeader.biHeight = -kHeight;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        dc_ = ::CreateCompatibleDC(nullptr);
        bitmap_ = ::CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits_, nullptr, 0);
        previous_ = ::SelectObject(dc_, bitmap_);
        const RECT all{0, 0, kWidth, kHeight};
        const HBRUSH background = ::CreateSolidBrush(kBackgroundColour);
        ::FillRect(dc_, &all, background);
        ::DeleteObject(background);
    }
    ~Canvas() {
        ::SelectObject(dc_, previous_);
        ::DeleteObject(bitmap_);
        ::DeleteDC(dc_);
    }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    void paint(const LogWindowView& view) {
        paint_log_window(dc_, RECT{0, 0, kWidth, kHeight}, view);
        ::GdiFlush();
    }

    [[nodiscard]] COLORREF at(int x, int y) const {
        const auto pixel = static_cast<const std::uint32_t*>(bits_)[y * kWidth + x];
        return RGB((pixel >> 16) & 0xff, (pixel >> 8) & 0xff, pixel & 0xff);
    }

    // How many pixels of exactly `colour` lie in the rectangle.
    [[nodiscard]] int count(COLORREF colour, RECT box) const {
        int n = 0;
        for (int y = box.top; y < box.bottom; ++y)
            for (int x = box.left; x < box.right; ++x) n += at(x, y) == colour ? 1 : 0;
        return n;
    }

    [[nodiscard]] COLORREF darkest(RECT box) const {
        COLORREF best = RGB(255, 255, 255);
        for (int y = box.top; y < box.bottom; ++y)
            for (int x = box.left; x < box.right; ++x) {
                const COLORREF c = at(x, y);
                if (GetRValue(c) + GetGValue(c) + GetBValue(c) < GetRValue(best) + GetGValue(best) + GetBValue(best))
                    best = c;
            }
        return best;
    }

private:
    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ previous_ = nullptr;
    void* bits_ = nullptr;
};

std::string describe(COLORREF c) {
    return "RGB(" + std::to_string(GetRValue(c)) + "," + std::to_string(GetGValue(c)) + "," +
           std::to_string(GetBValue(c)) + ")";
}

LogWindowView progress_view(std::uint64_t done, std::uint64_t total, bool completed) {
    LogWindowView view;
    view.log_text = L"[*]待下载资源数: 2个\n";
    view.id_text = L"0f1e2d3c";
    view.done_bytes = done;
    view.total_bytes = total;
    view.completed = completed;
    return view;
}

struct BarCase {
    const char* name;
    std::uint64_t done;
    std::uint64_t total;
    bool completed;
    int fill;  // expected fill length in pixels
};

void PrintTo(const BarCase& c, std::ostream* out) { *out << c.name; }

class BarDrawing : public testing::TestWithParam<BarCase> {};

TEST_P(BarDrawing, FillCoversItsShareOfTheTrack) {
    const BarCase& c = GetParam();
    Canvas canvas;
    canvas.paint(progress_view(c.done, c.total, c.completed));

    for (int y = kBarTop - 1; y <= kBarBottom; ++y) {
        for (int x = kBarLeft - 1; x <= kBarLeft + kBarLength; ++x) {
            const bool inside = y >= kBarTop && y < kBarBottom && x >= kBarLeft && x < kBarLeft + kBarLength;
            const COLORREF expected = !inside                 ? kBackgroundColour
                                      : x < kBarLeft + c.fill ? kBarFillColour
                                                              : kBarTrackColour;
            ASSERT_EQ(describe(canvas.at(x, y)), describe(expected)) << "at x=" << x << " y=" << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    LogWindow, BarDrawing,
    testing::Values(BarCase{"nothing_yet", 0, 100, false, 0}, BarCase{"half", 50, 100, false, 75},
                    BarCase{"fraction_dropped", 1, 7, false, 21},
                    // A running sync never shows a full bar, whatever the counters say.
                    BarCase{"almost", 999, 1000, false, 149}, BarCase{"all_bytes_but_running", 100, 100, false, 149},
                    BarCase{"completed", 100, 100, true, 150},
                    // More bytes than planned (a file grew on the server) still ends at the track's end.
                    BarCase{"overshoot", 250, 100, false, 149}),
    [](const testing::TestParamInfo<BarCase>& param) { return std::string(param.param.name); });

TEST(LogWindowPaint, TextLinesUseTheirOwnColoursInTheirOwnPlaces) {
    Canvas canvas;
    LogWindowView view = progress_view(3 * 1048576, 12 * 1048576, false);
    view.speed_mib_s = 1.5;
    canvas.paint(view);

    // Where a stroke covers a pixel whole it has exactly the text colour; smoothed edges blend towards
    // the lighter background. So the darkest pixel of each area is its text colour.
    EXPECT_EQ(describe(canvas.darkest(RECT{15, 15, 385, 230})), describe(kLogTextColour));
    EXPECT_EQ(describe(canvas.darkest(RECT{175, 240, 385, 260})), describe(kFiguresColour));
    EXPECT_EQ(describe(canvas.darkest(RECT{15, 265, 385, 285})), describe(kIdTextColour));
}

TEST(LogWindowPaint, NoBarOrFiguresBeforeTheDownloadsArePlanned) {
    Canvas canvas;
    canvas.paint(progress_view(0, 0, false));
    // Where the bar and its figures would be, the background shows through untouched.
    const RECT bar_and_figures{0, 235, kWidth, 262};
    EXPECT_EQ(canvas.count(kBackgroundColour, bar_and_figures), kWidth * 27);
    EXPECT_EQ(describe(canvas.darkest(RECT{15, 265, 385, 285})), describe(kIdTextColour));
}

TEST(LogWindowPaint, RatioIsCappedBelowFullUntilCompleted) {
    struct Case {
        std::uint64_t done, total;
        bool completed;
        double ratio;
    };
    for (const Case& c :
         {Case{0, 10, false, 0.0}, Case{5, 10, false, 0.5}, Case{9990, 10000, false, 0.999}, Case{10, 10, false, 0.999},
          Case{10, 10, true, 1.0}, Case{20, 10, true, 1.0}, Case{3, 10, true, 0.3}, Case{1, 0, false, 0.0}}) {
        EXPECT_DOUBLE_EQ(progress_ratio(c.done, c.total, c.completed), c.ratio)
            << c.done << "/" << c.total << " completed=" << c.completed;
    }
    EXPECT_EQ(bar_fill_length(0.5), 75);
    EXPECT_EQ(bar_fill_length(0.999), 149);
    EXPECT_EQ(bar_fill_length(1.0), 150);
}

TEST(LogWindowPaint, FiguresText) {
    struct Case {
        std::uint64_t done, total;
        bool completed;
        double speed;
        const wchar_t* text;
    };
    constexpr std::uint64_t MiB = 1048576;
    for (const Case& c : {
             Case{12 * MiB, 12 * MiB, true, 3.0, L"12.0M/12.0M (100.0%) [同步已完成]"},
             Case{3 * MiB / 2, 3 * MiB, false, 2.5, L"1.5M/3.0M (50.0%) 2.50M/s"},
             Case{3 * MiB, 3 * MiB, false, 0.0, L"3.0M/3.0M (99.9%) 0.00M/s"},
             Case{0, 100, false, 0.0, L"0.0M/0.0M (0.0%) 0.00M/s"},
         }) {
        LogWindowView view = progress_view(c.done, c.total, c.completed);
        view.speed_mib_s = c.speed;
        EXPECT_EQ(progress_figures(view, progress_ratio(c.done, c.total, c.completed)), c.text);
    }
}

}  // namespace
