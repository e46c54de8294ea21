#pragma once

#include "Page.h"

#include <QColor>
#include <QPainter>
#include <QRect>

#include <optional>

namespace nv {

// Draws on one surface (the view's, a printer's or an image) in device pixels, starting
// with the identity world transform. Lives for one drawing, like a platform graphics object.
class Graphics {
public:
    explicit Graphics(QPaintDevice* device);
    // Draws with a painter that is already active on its device (a printer's, which keeps
    // one painter across its pages); its state is restored by Flush.
    Graphics(QPainter& painter, const QRect& surface);
    ~Graphics() { Flush(); }
    Graphics(const Graphics&) = delete;
    Graphics& operator=(const Graphics&) = delete;

    bool isActive() const { return m_painter->isActive(); }

    // Turns later drawing clockwise on the surface by angle degrees about its origin,
    // before the transform already in force.
    void RotateWorldTransform(float angle);

    // Fills the whole surface except the rectangle r (in world coordinates) with color.
    void FillOutside(const QRect& r, const QColor& color);

    // Draws the whole page scaled into r (in world coordinates). Only the part that lands
    // on the surface is scaled, from the reduced level closest to the scale shown.
    void DrawImageRectI(const Page& page, const QRect& r);

    void Flush();

private:
    std::optional<QPainter> m_ownPainter;
    QPainter* m_painter;
    QRect m_surface;
    bool m_flushed = false;
};

}  // namespace nv
