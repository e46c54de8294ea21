#pragma once

#include "Image.h"
#include "mvImage.h"
#include "mvWindow.h"

#include <QImage>
#include <QString>

#include <memory>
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
    bool shown[2] = {false, false};
    mvScrollInfo info[2];
    int pos[2] = {0, 0};
    std::vector<std::string> calls;
    QImage surface;
    int draws = 0;
    std::vector<QString> messages;

    bool GetClientRect(mvRect* rc) const override {
        *rc = {0, 0, width - (shown[SB_VERT] ? kBar : 0), height - (shown[SB_HORZ] ? kBar : 0)};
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
        shown[bar] = show;
        log(show ? "show" : "hide", bar);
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
    void ShowMessage(const QString& text, const QString&, mvMessageIcon) override { messages.push_back(text); }

private:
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
    QString messages() const override { return {}; }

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

// An engine on the window holding the given pages, as a successful load leaves it.
inline std::unique_ptr<mvImage> LoadedEngine(mvWindow& window, std::vector<nv::PageInfo> pages,
                                             QColor color = Qt::red) {
    auto engine = std::make_unique<mvImage>(&window);
    engine->m_pGdiImage = nv::Image::FromSource(std::make_shared<MemorySource>(std::move(pages), color));
    engine->m_nPageCount = engine->m_pGdiImage->GetFrameCount();
    engine->m_arrPageRotation.assign(engine->m_nPageCount, 0);
    engine->m_bLoaded = true;
    return engine;
}

}  // namespace nvtest
