#include "Graphics.h"
#include "TileCache.h"
#include "TileFeed.h"
#include "mvImage.h"

#include <sys/mman.h>

namespace {

// An image whose pixels are a mapping of their own, given back to the system with the last
// image sharing them. Drawn on a worker and let go on the window's thread, heap pixels would
// stay behind in the worker's arena, a screenful more at every step.
QImage MappedImage(QSize size) {
    const qsizetype bytesPerLine = qsizetype(size.width()) * 4;
    const size_t bytes = size_t(bytesPerLine) * size_t(size.height());
    void* data = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED) return {};
    struct Mapping {
        void* data;
        size_t bytes;
    };
    const auto unmap = [](void* info) {
        const auto* mapping = static_cast<Mapping*>(info);
        munmap(mapping->data, mapping->bytes);
        delete mapping;
    };
    return QImage(static_cast<uchar*>(data), size.width(), size.height(), bytesPerLine, QImage::Format_RGB32, unmap,
                  new Mapping{data, bytes});
}

}  // namespace

bool mvImage::DrawAhead(nv::Image& image, QSize client, std::stop_token stop) {
    nv::TiledPages* pages = image.Tiled();
    if (!pages || client.isEmpty() || image.GetFrameCount() == 0 || image.GetActiveFrame() != 0) return false;
    // Laid out as a file is first shown: fitted to the window, unturned (FitRectangle).
    const nv::Extent natural = mvGeometry::NaturalSize(image.GetWidth(), image.GetHeight(),
                                                       image.GetHorizontalResolution(), image.GetVerticalResolution());
    const mvGeometry::Rect fit =
        mvGeometry::FitRectangle(0, client.width(), client.height(), int(natural.width), int(natural.height));
    const QRect picture(fit.x, fit.y, fit.width, fit.height);
    const QRect area(QPoint(0, 0), client);
    {
        QImage scratch(1, 1, QImage::Format_RGB32);
        QPainter painter(&scratch);
        const nv::TileNeeds needs = nv::Graphics(painter, area).NeededTiles(*pages, 0, picture);
        nv::TileFeed::DecodeNow(*pages, 0, needs.level, needs.missing, stop);
    }
    if (stop.stop_requested()) return false;
    // A surface is a window's worth of pixels, but a window may span a wall of screens: such
    // a one is not drawn ahead rather than crowd the tiles out of memory.
    if (qint64(client.width()) * client.height() * 4 > nv::TileCache::Shared().Budget() / 4) return true;
    QImage surface = MappedImage(client);
    if (surface.isNull()) return true;
    bool whole = false;
    {
        nv::Graphics graphics(&surface);
        if (!graphics.isActive()) return true;
        graphics.FillOutside(picture, Qt::white);
        // Drawn with a tile missing (it could not be decoded, or was let go at once), it would
        // not be the picture the engine draws, which asks for that tile again.
        whole = graphics.DrawTiles(*pages, 0, picture).missing.empty();
    }
    if (whole) image.KeepDrawnAhead({std::move(surface), picture});
    return true;
}
