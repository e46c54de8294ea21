/*
 * Paints pages onto a surface through a QPainter, either from one image or from decoded tiles.
 * DrawTiles takes its level and tile range from NeededTiles, paints the tiles at hand and lets
 * DrawStandIn fill the gaps from other levels; the returned list tells the caller what was still
 * undecoded. The world transform applies to what is drawn, while m_surface and m_visible stay in
 * device pixels. Flush ends the drawing, so it comes last.
 */
#include "Graphics.h"

#include "TileGrid.h"

#include <QRegion>

#include <algorithm>
#include <cmath>

namespace nv {

Graphics::Graphics(QPaintDevice* device)
    : m_ownPainter(std::in_place),
      m_painter(&*m_ownPainter),
      m_surface(0, 0, device->width(), device->height()),
      m_visible(m_surface) {
    m_painter->begin(device);
    m_painter->setRenderHint(QPainter::SmoothPixmapTransform);
}

// The save here is undone by the restore in Flush, so the borrowed painter has to stay alive until
// then.
Graphics::Graphics(QPainter& painter, const QRect& surface)
    : m_painter(&painter), m_surface(surface), m_visible(surface) {
    m_painter->save();
    m_painter->resetTransform();
    m_painter->setRenderHint(QPainter::SmoothPixmapTransform);
}

void Graphics::Flush() {
    // An explicit call leaves the destructor nothing to do; a second restore would undo a state
    // the caller had saved.
    if (m_flushed) return;
    m_flushed = true;
    if (m_ownPainter) m_painter->end();
    else m_painter->restore();
}

void Graphics::RotateWorldTransform(float angle) { m_painter->rotate(angle); }

void Graphics::FillOutside(const QRect& r, const QColor& color) {
    // Quarter turns map rectangles onto rectangles, so the fill is exact in device pixels.
    const QRect onSurface = m_painter->worldTransform().mapRect(r);
    m_painter->save();
    m_painter->resetTransform();
    // Replaces a clip set by ClipTo, so the fill can reach the whole surface; restore brings back
    // that clip and the transform.
    m_painter->setClipRegion(QRegion(m_surface).subtracted(onSurface));
    m_painter->fillRect(m_surface, color);
    m_painter->restore();
}

void Graphics::DrawImageRectI(const Page& page, const QRect& r) {
    if (r.isEmpty() || page.width() <= 0 || page.height() <= 0) return;
    const QTransform& world = m_painter->worldTransform();
    const QRectF onSurface = world.mapRect(QRectF(r));
    const QRectF visible = onSurface.intersected(QRectF(m_surface));
    if (visible.isEmpty()) return;
    const QRectF target = world.inverted().mapRect(visible);

    const double scaleX = double(r.width()) / page.width();
    const double scaleY = double(r.height()) / page.height();
    const QImage level = page.levelFor(std::max(scaleX, scaleY));
    // Level pixels per unit of r: a level 2000 wide in an r 1000 wide gives 2, so a target
    // starting 100 right of r's edge reads from pixel 200.
    const double levelX = double(level.width()) / r.width();
    const double levelY = double(level.height()) / r.height();
    const QRectF source((target.x() - r.x()) * levelX, (target.y() - r.y()) * levelY, target.width() * levelX,
                        target.height() * levelY);
    Underlay(level, target);
    m_painter->drawImage(target, level, source);
}

void Graphics::ClipTo(const QRect& device) {
    // Starts from m_surface, so a second call replaces the first instead of narrowing it. The
    // painter would read the clip in world coordinates, hence the transform is set aside while it
    // is applied.
    m_visible = m_surface.intersected(device);
    const QTransform world = m_painter->worldTransform();
    m_painter->resetTransform();
    m_painter->setClipRect(m_visible);
    m_painter->setWorldTransform(world);
}

TileNeeds Graphics::NeededTiles(TiledPages& pages, int page, const QRect& r) const {
    TileNeeds needs;
    const QSize stored = pages.StoredSize(page);
    if (r.isEmpty() || stored.isEmpty() || m_visible.isEmpty()) return needs;
    // Qt applies the left factor first: stored pixels go into r, then through the world transform
    // to the device.
    const QTransform toDevice = StoredToTarget(stored, pages.Orientation(page), r) * m_painter->worldTransform();
    bool invertible = false;
    const QTransform fromDevice = toDevice.inverted(&invertible);
    if (!invertible) return needs;
    // Device pixels per stored pixel along each stored axis; the finer one decides.
    const double scale =
        std::max(std::hypot(toDevice.m11(), toDevice.m12()), std::hypot(toDevice.m21(), toDevice.m22()));
    const int levels = LevelCount(stored.width(), stored.height());
    // The scale is a vector's length because a quarter turn leaves m11 at 0: with m12 = 0.5 it is
    // still 0.5.
    needs.level = LevelForScale(scale, levels);
    needs.tiles = TilesCovering(fromDevice.mapRect(QRectF(m_visible)), stored.width(), stored.height(), needs.level);
    if (needs.tiles.isEmpty()) return needs;
    for (int ty = needs.tiles.top(); ty <= needs.tiles.bottom(); ++ty)
        for (int tx = needs.tiles.left(); tx <= needs.tiles.right(); ++tx)
            if (!pages.Tile(page, needs.level, tx, ty)) needs.missing.push_back({tx, ty});
    // The middle of the view first: that is where the eye goes.
    const QPointF middle = QRectF(needs.tiles).center() - QPointF(0.5, 0.5);
    // Tiles 2 to 5 make a rectangle centred on 4; less 0.5 that is 3.5, the mean of the indices.
    // Ties stay in row order.
    std::stable_sort(needs.missing.begin(), needs.missing.end(), [&](QPoint a, QPoint b) {
        const QPointF da = QPointF(a) - middle, db = QPointF(b) - middle;
        return da.x() * da.x() + da.y() * da.y() < db.x() * db.x() + db.y() * db.y();
    });
    return needs;
}

TileNeeds Graphics::DrawTiles(TiledPages& pages, int page, const QRect& r) {
    TileNeeds needs = NeededTiles(pages, page, r);
    if (needs.tiles.isEmpty()) return needs;
    const QSize stored = pages.StoredSize(page);
    const int levels = LevelCount(stored.width(), stored.height());
    m_painter->save();
    // Combined in front of the world transform, so the loops below can place tiles in stored
    // pixels whatever the page's orientation.
    m_painter->setWorldTransform(StoredToTarget(stored, pages.Orientation(page), r), true);
    // Level pixels landing one on one on whole device pixels are copied, not filtered:
    // exact, and quicker to pan.
    const QTransform levelToDevice =
        QTransform::fromScale(1 << needs.level, 1 << needs.level) * m_painter->worldTransform();
    // At level 2 and a quarter scale, 4 * 0.25 = 1 passes. Allowing 0 and -1 lets quarter turns
    // and mirrored pages pass too; a fractional offset keeps the smoothing.
    const auto unit = [](double v) { return v == 0 || v == 1 || v == -1; };
    const auto whole = [](double v) { return v == std::floor(v); };
    if (unit(levelToDevice.m11()) && unit(levelToDevice.m12()) && unit(levelToDevice.m21()) &&
        unit(levelToDevice.m22()) && whole(levelToDevice.dx()) && whole(levelToDevice.dy()))
        m_painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
    for (int ty = needs.tiles.top(); ty <= needs.tiles.bottom(); ++ty) {
        for (int tx = needs.tiles.left(); tx <= needs.tiles.right(); ++tx) {
            const QRectF at = LevelToStored(TileRect(stored.width(), stored.height(), needs.level, tx, ty), needs.level,
                                            stored.width(), stored.height());
            if (const TilePtr tile = pages.Tile(page, needs.level, tx, ty)) {
                Underlay(*tile, at);
                m_painter->drawImage(at, *tile, QRectF(tile->rect()));
            } else {
                DrawStandIn(pages, page, needs.level, levels, {tx, ty}, at);
            }
        }
    }
    // Also brings the smoothing hint back for later drawing.
    m_painter->restore();
    return needs;
}

void Graphics::Underlay(const QImage& tile, const QRectF& at) {
    // A page with transparency is shown over white, as around it. Laid over what the surface
    // held, it would show the picture before through it and grow darker at every redraw.
    if (tile.hasAlphaChannel()) m_painter->fillRect(at, Qt::white);
}

// Paints the nearest coarser tile first, or white, and then the decoded tiles one level finer over
// it, so a quarter without its finer tile keeps the coarse picture.
void Graphics::DrawStandIn(TiledPages& pages, int page, int level, int levels, QPoint tile, const QRectF& at) {
    const QSize stored = pages.StoredSize(page);
    const int w = stored.width(), h = stored.height();
    bool drawn = false;
    for (int coarser = level + 1; coarser < levels && !drawn; ++coarser) {
        const int shift = coarser - level;
        // An index halves with each level up: tile (5, 3) lies in parent (1, 0) two levels
        // coarser.
        const QPoint parent(tile.x() >> shift, tile.y() >> shift);
        const TilePtr image = pages.Tile(page, coarser, parent.x(), parent.y());
        if (!image) continue;
        // The parent's pixels spread over its stored rectangle as when it is drawn itself.
        const QRectF span = LevelToStored(TileRect(w, h, coarser, parent.x(), parent.y()), coarser, w, h);
        // Image pixels per stored pixel: a parent 256 wide spanning 1024 gives 0.25, so a tile
        // starting 512 right of the parent's edge reads from pixel 128.
        const double kx = image->width() / span.width(), ky = image->height() / span.height();
        const QRectF source((at.x() - span.x()) * kx, (at.y() - span.y()) * ky, at.width() * kx, at.height() * ky);
        Underlay(*image, at);
        m_painter->drawImage(at, *image, source);
        drawn = true;
    }
    if (!drawn) m_painter->fillRect(at, Qt::white);
    if (level == 0) return;
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
            const QPoint child(tile.x() * 2 + i, tile.y() * 2 + j);
            const QRect rect = TileRect(w, h, level - 1, child.x(), child.y());
            // A tile at the page's right or bottom edge can have fewer than four children.
            if (rect.isEmpty()) continue;
            if (const TilePtr image = pages.Tile(page, level - 1, child.x(), child.y())) {
                const QRectF childAt = LevelToStored(rect, level - 1, w, h);
                Underlay(*image, childAt);
                m_painter->drawImage(childAt, *image, QRectF(image->rect()));
            }
        }
}

}  // namespace nv
