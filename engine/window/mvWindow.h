#pragma once

// Room window/: the window the engine draws into, an interface only.

#include <QRect>
#include <QString>

#include <functional>

class QImage;
class QPaintDevice;

// The window the engine lays out and draws into. The Qt view implements it; tests use a
// fake with exact geometry. All numbers are device pixels of the client area.

// Client rectangle; left and top are always 0.
struct mvRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// Scroll bars of the window, by the numbers the layout uses.
enum mvScrollBar : int { SB_HORZ = 0, SB_VERT = 1 };

// The record the layout hands to a scroll bar: range nMin..nMax, a page of nPage, the
// thumb at nPos. The thumb runs from nMin to nMax - nPage + 1.
struct mvScrollInfo {
    unsigned cbSize = 0;
    unsigned fMask = 0;
    int nMin = 0;
    int nMax = 0;
    unsigned nPage = 0;
    int nPos = 0;
    int nTrackPos = 0;
};

enum class mvMessageIcon { None, Warning, Error };

class mvWindow {
public:
    virtual ~mvWindow() = default;

    // False when the rectangle cannot be read; rc is then left as it was.
    virtual bool GetClientRect(mvRect* rc) const = 0;

    virtual void SetScrollInfo(mvScrollBar bar, const mvScrollInfo& info, bool redraw) = 0;
    virtual void SetScrollRange(mvScrollBar bar, int min, int max, bool redraw) = 0;
    virtual void SetScrollPos(mvScrollBar bar, int pos, bool redraw) = 0;
    virtual int GetScrollPos(mvScrollBar bar) const = 0;
    // Showing a bar takes its thickness off the client area at once; hiding it gives it back.
    virtual void ShowScrollBar(mvScrollBar bar, bool show) = 0;
    virtual bool IsScrollBarShown(mvScrollBar bar) const = 0;

    // The surface covering the client area; what is drawn on it is shown at the next paint.
    virtual QPaintDevice* Surface() = 0;
    // Tells the window that the surface was drawn on.
    virtual void SurfaceDrawn() = 0;
    // Tells the window that only this part of the surface was drawn on.
    virtual void SurfaceRegionDrawn(const QRect& region) = 0;
    // Takes a surface drawn elsewhere, of the surface's size, in place of its own, as if it
    // had been drawn on it. False when the window keeps its own: the caller then copies it.
    virtual bool AdoptSurface(const QImage& /*drawn*/) { return false; }

    // Runs task on the window's (the user-interface) thread, after the events already
    // waiting there. Safe to call from any thread while the window exists.
    virtual void PostTask(std::function<void()> task) = 0;
    // Runs task on the window's thread once what was last drawn is on the screen: work it
    // starts in the background would otherwise take the cores that frame needs on its way.
    virtual void PostWhenShown(std::function<void()> task) { PostTask(std::move(task)); }

    // A message box without owner window.
    virtual void ShowMessage(const QString& text, const QString& caption, mvMessageIcon icon) = 0;
};
