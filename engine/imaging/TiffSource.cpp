/*
 * Serves a TIFF's pages as cached tiles, keyed by source id, page, level and tile position. Tile
 * only looks in the shared cache; when a tile is absent, the caller can ask Job for a unit of work
 * that decodes a stretch of tiles around it. That work runs later: the reader hands back bands of
 * pixels, which are cut into tiles, put into the cache and then announced through the ready
 * callback. Positions count in the stored raster, before orientation is applied.
 */
#include "TiffSource.h"

#include "TileGrid.h"

#include <atomic>

namespace nv {
namespace {

// Ids are not reused, so a key left from a destroyed source cannot match a newer one. The counter
// is atomic because sources may be made on several threads.
uint64_t NextId() {
    static std::atomic<uint64_t> next{1};
    return next++;
}

// Stretches of tiles one job covers: file tiles come a few at a time; strips across the
// whole width (they are decoded whole anyway) but not wider than this, and down until a
// strip ends, or to the page's end when strips can only be read in order.
constexpr int kTiledJobTiles = 4;
constexpr int kTiledReducedJobTiles = 2;
constexpr int kStripJobWidthTiles = 64;
constexpr int kStripJobTiles = 8;

}  // namespace

TiffSource::TiffSource(std::unique_ptr<TiffReader> reader) : m_reader(std::move(reader)), m_id(NextId()) {}

TiffSource::~TiffSource() { TileCache::Shared().DropSource(m_id); }

PageInfo TiffSource::info(int page) const {
    const TiffPageInfo tiff = m_reader->Info(page);
    return {tiff.width, tiff.height, tiff.xDpi, tiff.yDpi};
}

QSize TiffSource::StoredSize(int page) const {
    const TiffPageInfo tiff = m_reader->Info(page);
    return {tiff.StoredWidth(), tiff.StoredHeight()};
}

int TiffSource::Orientation(int page) const { return m_reader->Info(page).orientation; }

bool TiffSource::Small(int page) const {
    const QSize size = StoredSize(page);
    // Widened before multiplying: 50000 x 50000 is 2.5 billion, more than an int holds.
    return qint64(size.width()) * size.height() <= kSmallPixels;
}

TilePtr TiffSource::Tile(int page, int level, int tx, int ty) const {
    return TileCache::Shared().Find({m_id, page, level, tx, ty});
}

std::optional<DecodeJob> TiffSource::Job(int page, int level, int tx, int ty, Ready ready) {
    const QSize size = StoredSize(page);
    const int width = size.width(), height = size.height();
    // The level must be checked before it serves as a shift count below.
    if (width <= 0 || height <= 0 || level < 0 || level >= LevelCount(width, height)) return std::nullopt;
    if (TileRect(width, height, level, tx, ty).isEmpty()) return std::nullopt;

    const TiffLevelGrid grid = m_reader->LevelGrid(page, level);
    const qint64 step = qint64(kTileSize) << level;
    Span xs, ys;
    if (grid.tiled) {
        const int most = level == 0 ? kTiledJobTiles : kTiledReducedJobTiles;
        xs = JobSpan(tx * step, step, grid.chunkWidth, width, most);
        ys = JobSpan(ty * step, step, grid.chunkHeight, height, most);
    } else {
        xs = JobSpan(tx * step, step, 0, width, kStripJobWidthTiles);
        ys = JobSpan(ty * step, step, grid.chunkHeight, height, grid.streamsRows ? 0 : kStripJobTiles);
    }
    // From page pixels to tile indices, the end exclusive and rounded up: with a step of 1024, the
    // span 1024 to 2500 gives tiles 1 up to but not including 3.
    const auto tiles = [step](const Span& s) { return std::pair<int, int>(int(s.begin / step), int((s.end + step - 1) / step)); };
    const auto [tx0, tx1] = tiles(xs);
    const auto [ty0, ty1] = tiles(ys);
    // The key names the widened stretch, not the requested tile, so requests that widen to the
    // same stretch get equal keys.
    const JobKey key{m_id, page, level, tx0, ty0, tx1, ty1};
    const QRect area = QRect(tx0 * kTileSize, ty0 * kTileSize, (tx1 - tx0) * kTileSize, (ty1 - ty0) * kTileSize)
                           .intersected(QRect(0, 0, LevelExtent(width, level), LevelExtent(height, level)));
    const int bandRows = grid.tiled ? 0 : kTileSize;
    // The job shares ownership, so the reader outlives the decoding and the destructor cannot drop
    // the source's tiles while the job is still adding some. The source must itself be held by a
    // shared_ptr.
    auto self = shared_from_this();
    return DecodeJob{key, [self, key, area, bandRows, ready](std::stop_token stop) {
                         const uint64_t source = key.source;
                         self->m_reader->DecodeLevel(
                             key.page, key.level, area, bandRows,
                             [&](const QImage& band, QPoint origin) {
                                 const QRect covered(origin, band.size());
                                 // QRect's right and bottom are inclusive, so x1 and y1 are the
                                 // last tiles touched, not one past them.
                                 const int x0 = covered.left() / kTileSize, x1 = covered.right() / kTileSize;
                                 const int y0 = covered.top() / kTileSize, y1 = covered.bottom() / kTileSize;
                                 for (int y = y0; y <= y1; ++y)
                                     for (int x = x0; x <= x1; ++x) {
                                         const QRect tile(x * kTileSize, y * kTileSize, kTileSize, kTileSize);
                                         // Tiles at the page's right and bottom edges come out
                                         // smaller than kTileSize.
                                         const QRect part = tile.intersected(covered);
                                         TileCache::Shared().Insert({source, key.page, key.level, x, y},
                                                                    band.copy(part.translated(-origin)));
                                     }
                                 // Called once per band, after its tiles are in the cache, on the
                                 // thread that runs the job; the rectangle counts tiles, not
                                 // pixels.
                                 if (ready) ready(key.page, key.level, QRect(QPoint(x0, y0), QPoint(x1, y1)));
                             },
                             stop);
                     }};
}

}  // namespace nv
