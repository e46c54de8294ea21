/*
 * Draws pages through a QPainter that is either owned or borrowed, and clips the work to one
 * surface. Both constructors leave an identity transform and smooth scaling; rotations then build
 * up the world transform that the fill and the page drawing map their rectangles through. Flush
 * ends the drawing and must come last.
 */
#include "Graphics.h"

#include <QRegion>

#include <algorithm>

namespace nv {

Graphics::Graphics(QPaintDevice* device)
    : m_ownPainter(std::in_place), m_painter(&*m_ownPainter), m_surface(0, 0, device->width(), device->height()) {
    m_painter->begin(device);
    m_painter->setRenderHint(QPainter::SmoothPixmapTransform);
}

// The save is matched by the restore in Flush, so saves made in between must be balanced.
Graphics::Graphics(QPainter& painter, const QRect& surface) : m_painter(&painter), m_surface(surface) {
    m_painter->save();
    m_painter->resetTransform();
    m_painter->setRenderHint(QPainter::SmoothPixmapTransform);
}

// The destructor calls this too; the flag keeps the painter from being ended or restored twice.
void Graphics::Flush() {
    if (m_flushed) return;
    m_flushed = true;
    if (m_ownPainter) m_painter->end();
    else m_painter->restore();
}

void Graphics::RotateWorldTransform(float angle) { m_painter->rotate(angle); }

void Graphics::FillOutside(const QRect& r, const QColor& color) {
    // Quarter turns map rectangles onto rectangles, so the fill is exact in device pixels.
    const QRect onSurface = m_painter->worldTransform().mapRect(r);
    // The clip region is in device pixels, so the transform is dropped for the fill; restoring
    // brings back both transform and clip.
    m_painter->save();
    m_painter->resetTransform();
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
    // drawImage applies the world transform itself, so the visible part goes back to world
    // coordinates.
    const QRectF target = world.inverted().mapRect(visible);

    const double scaleX = double(r.width()) / page.width();
    const double scaleY = double(r.height()) / page.height();
    const QImage level = page.levelFor(std::max(scaleX, scaleY));
    // Level pixels per world unit: with r 1000 wide and a level 500 wide, a target starting 200
    // into r reads from level x = 100.
    const double levelX = double(level.width()) / r.width();
    const double levelY = double(level.height()) / r.height();
    const QRectF source((target.x() - r.x()) * levelX, (target.y() - r.y()) * levelY, target.width() * levelX,
                        target.height() * levelY);
    m_painter->drawImage(target, level, source);
}

}  // namespace nv
