// The display engine under a random sequence of what a user and a window do: loads of pages
// of any size and resolution, every command, resizes, page changes, scroll-bar requests and
// drags. After each step the geometry must be what the layout rules allow: in fit to
// window no bar and a picture inside the client area; otherwise each bar shown exactly
// when the picture is larger than the client area along it, the pan offset within its
// limits and the bar's position matching it. Overflow is left to UBSan.

#include "FakeWindow.h"
#include "FuzzInput.h"

#include <QGuiApplication>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Pages with a size but no pixels: the geometry is what is under test, and decoding a
// page of 10^10 pixels is not.
class Pages : public nv::PageSource {
public:
    explicit Pages(std::vector<nv::PageInfo> pages) : m_pages(std::move(pages)) {}
    int pageCount() const override { return int(m_pages.size()); }
    nv::PageInfo info(int page) const override { return m_pages[size_t(page)]; }

protected:
    QImage decode(int, std::stop_token) override { return {}; }

private:
    std::vector<nv::PageInfo> m_pages;
};

// The fake window, drawn on through a small surface: the geometry does not depend on what
// is painted, and painting a client area of millions of pixels at every step would leave
// little time for anything else.
class Window : public nvtest::FakeWindow {
public:
    using FakeWindow::FakeWindow;
    QPaintDevice* Surface() override { return &m_small; }

private:
    QImage m_small{64, 64, QImage::Format_RGB32};
};

[[noreturn]] void Fail(const char* what, const mvImage::State& s, const nvtest::FakeWindow& w) {
    std::fprintf(stderr,
                 "%s\nwindow %d x %d, bars H %d V %d; mode %d custom %d zoom %g rotation %d; rect %d %d %d %d; "
                 "offsets %d %d; positions H %d V %d\n",
                 what, w.width, w.height, w.shown[SB_HORZ], w.shown[SB_VERT], s.viewMode, s.customZoom, s.zoom,
                 s.rotation, s.drawX, s.drawY, s.drawWidth, s.drawHeight, s.offsetX, s.offsetY, w.pos[SB_HORZ],
                 w.pos[SB_VERT]);
    std::abort();
}

#define EXPECT(condition) \
    if (!(condition)) Fail("broken: " #condition, s, w)

void CheckAxis(const mvImage::State& s, const nvtest::FakeWindow& w, mvScrollBar bar, bool reversed, int64_t E,
               int64_t D, int64_t O) {
    mvRect rc;
    w.GetClientRect(&rc);
    const int64_t C = bar == SB_VERT ? rc.bottom : rc.right;
    const bool shown = bar == SB_VERT ? s.vScrollShown : s.hScrollShown;
    EXPECT(shown == w.shown[bar]);
    EXPECT(shown == (E > C));
    if (!shown) {
        EXPECT(O == 0);
        return;
    }
    // The placement's origin, then the offset's limits and the position they give.
    const bool fit = s.viewMode == 1;
    if (fit) {
        EXPECT(D == (reversed ? -E - (C - E) / 2 : (C - E) / 2));
    } else {
        EXPECT(D == (reversed ? -E : 0));
    }
    if (reversed) {
        EXPECT(-(E + D) <= O && O <= -C - D - 1);
    } else {
        EXPECT(C - D - E - 1 <= O && O <= std::abs(D));
    }
    const int64_t P = reversed ? std::abs(E + D + O) : std::abs(D + O);
    EXPECT(w.pos[bar] == P);
    EXPECT(0 <= P && P <= E - C + 1);
    const mvScrollInfo& info = bar == SB_VERT ? s.vert : s.horz;
    EXPECT(info.nMax == E && int64_t(info.nPage) == C);
}

void Check(const mvImage& e, const nvtest::FakeWindow& w) {
    if (!e.IsReady()) return;
    const mvImage::State s = e.Snapshot();
    EXPECT(!s.busy);
    EXPECT(std::isfinite(s.zoom) && s.zoom >= 0);
    const int64_t width = s.drawWidth, height = s.drawHeight;
    EXPECT(width >= 0 && height >= 0 && width <= (1 << 30) && height <= (1 << 30));
    if (s.viewMode == 1 && !s.customZoom) {
        // Fit to window: no bar, centred, wholly inside the client area.
        EXPECT(!s.hScrollShown && !s.vScrollShown && !w.shown[SB_HORZ] && !w.shown[SB_VERT]);
        EXPECT(s.offsetX == 0 && s.offsetY == 0);
        const int64_t x = s.drawX, y = s.drawY;
        int64_t left = x, top = y, across = width, down = height;
        switch (s.rotation) {
        case 90: left = -y - height, top = x, across = height, down = width; break;
        case 180: left = -x - width, top = -y - height; break;
        case 270: left = y, top = -x - width, across = height, down = width; break;
        default: break;
        }
        EXPECT(left >= 0 && top >= 0 && left + across <= w.width && top + down <= w.height);
        return;
    }
    // Which screen direction each frame axis runs along, and which way.
    const int r = s.rotation;
    const mvScrollBar xBar = r == 90 || r == 270 ? SB_VERT : SB_HORZ;
    const mvScrollBar yBar = xBar == SB_VERT ? SB_HORZ : SB_VERT;
    CheckAxis(s, w, xBar, r == 180 || r == 270, width, s.drawX, s.offsetX);
    CheckAxis(s, w, yBar, r == 90 || r == 180, height, s.drawY, s.offsetY);
}

nv::PageInfo AnyPage(nvfuzz::FuzzInput& in) {
    static const float kDpi[] = {96.0f, 72.0f, 300.0f, 600.0f, 1.0f, 0.5f, 1.0e9f, 200.0f};
    nv::PageInfo page;
    // Arguments are evaluated in no fixed order: every value is taken in a statement of its own.
    const int widest = in.Bool() ? 4000 : 1 << 30;
    page.width = in.InRange(1, widest);
    const int highest = in.Bool() ? 4000 : 1 << 30;
    page.height = in.InRange(1, highest);
    page.xDpi = kDpi[in.InRange<size_t>(0, std::size(kDpi) - 1)];
    page.yDpi = kDpi[in.InRange<size_t>(0, std::size(kDpi) - 1)];
    return page;
}

// A window is never narrower than its two bars, and no larger than a few screens.
constexpr int kMinExtent = 2 * nvtest::FakeWindow::kBar + 1;
constexpr int kMaxArea = 1 << 24;

void AnyWindow(nvfuzz::FuzzInput& in, int& width, int& height) {
    const int widest = in.Bool() ? 3000 : kMaxArea / kMinExtent;
    width = in.InRange(kMinExtent, widest);
    height = in.InRange(kMinExtent, std::max(kMinExtent, kMaxArea / width));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    nvfuzz::FuzzInput in(data, size);
    int width = 0;
    int height = 0;
    AnyWindow(in, width, height);
    Window w(width, height);
    mvImage e(&w);
    std::vector<nv::PageInfo> pages(in.InRange(1, 3));
    for (nv::PageInfo& page : pages) page = AnyPage(in);
    e.Load(nv::Image::FromSource(std::make_shared<Pages>(std::move(pages))), QStringLiteral("fuzz.tif"));
    // What the view does after every load.
    if (e.IsReady()) e.FitToWindow();
    Check(e, w);
    for (int step = 0; step < 64 && in.remaining() > 0; ++step) {
        const int command = in.InRange(0, 11);
        switch (command) {
        case 0: e.FitToWindow(); break;
        case 1: e.ActualSize(); break;
        case 2: e.ZoomIn(); break;
        case 3: e.ZoomOut(); break;
        case 4: e.RotateRight(); break;
        case 5: e.RotateLeft(); break;
        case 6:
            AnyWindow(in, w.width, w.height);
            e.Relayout();
            break;
        case 7: e.SelectPage(in.InRange(0, int(e.PageCount()))); break;
        // The view sends a bar's requests only while that bar is shown; positions arrive as
        // 16-bit values, sign-extended.
        case 8:
        case 9: {
            const unsigned code = in.InRange(0u, 9u);
            const int16_t position = in.Integral<int16_t>();
            const bool redraw = in.Bool();
            const mvImage::State s = e.Snapshot();
            if (command == 8 && s.vScrollShown) e.ScrollVert(code, position, redraw);
            if (command == 9 && s.hScrollShown) e.ScrollHorz(code, position);
            break;
        }
        case 10: {
            // A drag: each shown bar tracks to its position less the mouse's move.
            const int dx = in.InRange(-5000, 5000);
            const int dy = in.InRange(-5000, 5000);
            const mvImage::State s = e.Snapshot();
            if (s.vScrollShown) e.ScrollVert(mvImage::SB_THUMBTRACK, w.GetScrollPos(SB_VERT) - dy, !s.hScrollShown);
            if (s.hScrollShown) e.ScrollHorz(mvImage::SB_THUMBTRACK, w.GetScrollPos(SB_HORZ) - dx);
            break;
        }
        default: e.Paint(); break;
        }
        Check(e, w);
    }
    return 0;
}
