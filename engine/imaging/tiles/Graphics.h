#pragma once

#include "Page.h"
#include "TiledPages.h"

#include <QColor>
#include <QPainter>
#include <QRect>

#include <optional>
#include <vector>

namespace nv {

// The tiles a drawing of a tiled page needs: the level its scale asks for, the tiles of it
// that cover what is visible, and those of them not decoded yet, most central first.
struct TileNeeds {
    int level = 0;
    QRect tiles;  // tile indices
    std::vector<QPoint> missing;
};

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

    // Draws page `page` of tiled pages, as displayed, scaled into r (in world
    // coordinates): every visible tile from the level the scale asks for, and where one is
    // not decoded yet, the same place from the nearest level that is (a coarser one scaled
    // up, the finer one scaled down), white where none is.
    TileNeeds DrawTiles(TiledPages& pages, int page, const QRect& r);
    // What DrawTiles would need, without drawing.
    TileNeeds NeededTiles(TiledPages& pages, int page, const QRect& r) const;

    // Limits later drawing to a rectangle of the surface (device pixels).
    void ClipTo(const QRect& device);

    void Flush();

private:
    std::optional<QPainter> m_ownPainter;
    QPainter* m_painter;
    void Underlay(const QImage& tile, const QRectF& at);
    void DrawStandIn(TiledPages& pages, int page, int level, int levels, QPoint tile, const QRectF& at);

    QRect m_surface;
    QRect m_visible;  // the part of the surface drawing reaches
    bool m_flushed = false;
};

}  // namespace nv
