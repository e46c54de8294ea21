#pragma once

#include "Image.h"
#include "mvImage.h"
#include "mvWindow.h"

#include <QImage>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace nvtest {

// A window with exact geometry: scroll bars 17 pixels thick that take their thickness off
// the client area the moment they are shown, and a log of every scroll-bar call.
class FakeWindow : public mvWindow {
public:
    static constexpr int kBar = 17;

    FakeWindow(int clientWidth, int clientHeight) : width(clientWidth), height(clientHeight) {}

    int width;
    int height;
    // What a shown bar takes off the client area, by bar; a negative one makes a window
    // whose client area does not follow the bars the way the layout expects.
    int thickness[2] = {kBar, kBar};
    bool shown[2] = {false, false};
    mvScrollInfo info[2];
    int pos[2] = {0, 0};
    std::vector<std::string> calls;
    QImage surface;
    int draws = 0;
    std::vector<QString> messages;
    std::function<void()> onResize;

    bool GetClientRect(mvRect* rc) const override {
        *rc = {0, 0, width - (shown[SB_VERT] ? thickness[SB_VERT] : 0),
               height - (shown[SB_HORZ] ? thickness[SB_HORZ] : 0)};
        return true;
    }
    void SetScrollInfo(mvScrollBar bar, const mvScrollInfo& record, bool) override {
        info[bar] = record;
        pos[bar] = record.nPos;
        log("info", bar, record.nMax, int(record.nPage), record.nPos);
    }
    void SetScrollRange(mvScrollBar bar, int min, int max, bool) override { log("range", bar, min, max); }
    void SetScrollPos(mvScrollBar bar, int p, bool) override {
        pos[bar] = p;
        log("pos", bar, p);
    }
    int GetScrollPos(mvScrollBar bar) const override { return pos[bar]; }
    void ShowScrollBar(mvScrollBar bar, bool show) override {
        const bool changed = shown[bar] != show;
        shown[bar] = show;
        log(show ? "show" : "hide", bar);
        // A real window resizes its client area here and tells the view at once.
        if (changed && onResize) onResize();
    }
    bool IsScrollBarShown(mvScrollBar bar) const override { return shown[bar]; }
    QPaintDevice* Surface() override {
        mvRect rc;
        GetClientRect(&rc);
        if (surface.size() != QSize(rc.right, rc.bottom)) {
            surface = QImage(rc.right, rc.bottom, QImage::Format_RGB32);
            surface.fill(Qt::black);
        }
        return &surface;
    }
    void SurfaceDrawn() override { ++draws; }
    void SurfaceRegionDrawn(const QRect& region) override { regions.push_back(region); }
    void PostTask(std::function<void()> task) override {
        std::lock_guard lock(m_postMutex);
        m_posted.push_back(std::move(task));
    }
    // Runs the tasks posted so far, as the window's thread would; how many there were.
    int RunPosted() {
        std::vector<std::function<void()>> tasks;
        {
            std::lock_guard lock(m_postMutex);
            tasks.swap(m_posted);
        }
        for (auto& task : tasks) task();
        return int(tasks.size());
    }
    std::vector<QRect> regions;  // parts of the surface drawn on their own
    void ShowMessage(const QString& text, const QString&, mvMessageIcon) override { messages.push_back(text); }

private:
    std::mutex m_postMutex;
    std::vector<std::function<void()>> m_posted;

    template <typename... Numbers>
    void log(const char* what, mvScrollBar bar, Numbers... numbers) {
        std::string entry = std::string(what) + (bar == SB_HORZ ? " H" : " V");
        ((entry += " " + std::to_string(numbers)), ...);
        calls.push_back(entry);
    }
};

// Pages of given sizes and resolutions, each filled with one colour.
class MemorySource : public nv::PageSource {
public:
    explicit MemorySource(std::vector<nv::PageInfo> pages, QColor color = Qt::red)
        : m_pages(std::move(pages)), m_color(color) {}
    int pageCount() const override { return int(m_pages.size()); }
    nv::PageInfo info(int page) const override { return m_pages[size_t(page)]; }

protected:
    QImage decode(int page, std::stop_token) override {
        const nv::PageInfo& info = m_pages[size_t(page)];
        QImage pixels(std::max(1, info.width), std::max(1, info.height), QImage::Format_RGB32);
        pixels.fill(m_color);
        return pixels;
    }

private:
    std::vector<nv::PageInfo> m_pages;
    QColor m_color;
};

// An engine on the window that has loaded the given pages.
inline std::unique_ptr<mvImage> LoadedEngine(mvWindow& window, std::vector<nv::PageInfo> pages,
                                             QColor color = Qt::red) {
    auto engine = std::make_unique<mvImage>(&window);
    engine->Load(nv::Image::FromSource(std::make_shared<MemorySource>(std::move(pages), color)),
                 QStringLiteral("memory"));
    return engine;
}

// Pages with a size but no pixels: for geometry too large to decode. Drawing skips them.
class SizeOnlySource : public nv::PageSource {
public:
    explicit SizeOnlySource(nv::PageInfo page) : m_page(page) {}
    int pageCount() const override { return 1; }
    nv::PageInfo info(int) const override { return m_page; }

protected:
    QImage decode(int, std::stop_token) override { return {}; }

private:
    nv::PageInfo m_page;
};

inline std::unique_ptr<mvImage> SizeOnlyEngine(mvWindow& window, nv::PageInfo page) {
    auto engine = std::make_unique<mvImage>(&window);
    engine->Load(nv::Image::FromSource(std::make_shared<SizeOnlySource>(page)), QStringLiteral("memory"));
    return engine;
}

// Moves the picture by the bars that are shown, as a user tracking their thumbs would.
inline void TrackTo(mvImage& engine, int horizontalPos, int verticalPos) {
    const mvImage::State s = engine.Snapshot();
    if (s.hScrollShown) engine.ScrollHorz(mvImage::SB_THUMBTRACK, horizontalPos);
    if (s.vScrollShown) engine.ScrollVert(mvImage::SB_THUMBTRACK, verticalPos, true);
}

// Steps the zoom until it reads target; false when a step no longer changes it.
inline bool ZoomTo(mvImage& engine, double target) {
    while (engine.ZoomPercent() != target) {
        const double before = engine.ZoomPercent();
        before < target ? engine.ZoomIn() : engine.ZoomOut();
        if (engine.ZoomPercent() == before) return false;
    }
    return true;
}

// Turns the active page right until it stands at rotation.
inline void TurnTo(mvImage& engine, int rotation) {
    for (int i = 0; i < 4 && engine.Rotation() != rotation; ++i) engine.RotateRight();
}

// The call log entries of one axis step, as FakeWindow records them.
using Calls = std::vector<std::string>;
inline Calls BarSetUp(char bar, int max, int page, int pos) {
    const std::string b(1, bar);
    return {"info " + b + " " + std::to_string(max) + " " + std::to_string(page) + " " + std::to_string(pos),
            "range " + b + " 0 " + std::to_string(max), "pos " + b + " " + std::to_string(pos), "show " + b};
}
inline Calls BarHidden(char bar) { return {"hide " + std::string(1, bar)}; }
inline Calls operator+(Calls a, const Calls& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Where the picture lies on the screen: the engine's rectangle and offsets taken out of
// the rotated frame, independently of how the engine reasons about axes.
inline QRect ScreenRect(const mvImage& e) {
    const mvImage::State s = e.Snapshot();
    const int x = s.drawX + s.offsetX;
    const int y = s.drawY + s.offsetY;
    const int w = s.drawWidth;
    const int h = s.drawHeight;
    switch (s.rotation) {
    case 90: return {-y - h, x, h, w};
    case 180: return {-x - w, -y - h, w, h};
    case 270: return {y, -x - w, h, w};
    default: return {x, y, w, h};
    }
}

}  // namespace nvtest
