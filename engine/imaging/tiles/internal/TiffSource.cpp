#include "TiffSource.h"

#include "MessageLog.h"
#include "TileGrid.h"

#include <QElapsedTimer>

#include <atomic>
#include <cstring>
#include <mutex>
#include <numeric>

namespace nv {
namespace {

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
    return qint64(size.width()) * size.height() <= kSmallPixels;
}

TilePtr TiffSource::Tile(int page, int level, int tx, int ty) const {
    return TileCache::Shared().Find({m_id, page, level, tx, ty});
}

namespace {

// Cuts the rows `part` of a band (all of it by default) into tiles for the cache, and tells
// who waits for them. The band's top-left pixel is `origin` in the level.
void Publish(uint64_t source, int page, int level, const QImage& band, QPoint origin, const TiledPages::Ready& ready,
             QRect part = {}) {
    if (part.isNull()) part = band.rect();
    const QRect covered(origin + part.topLeft(), part.size());
    const int x0 = covered.left() / kTileSize, x1 = covered.right() / kTileSize;
    const int y0 = covered.top() / kTileSize, y1 = covered.bottom() / kTileSize;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            const QRect tile = QRect(x * kTileSize, y * kTileSize, kTileSize, kTileSize).intersected(covered);
            TileCache::Shared().Insert({source, page, level, x, y}, band.copy(tile.translated(-origin)));
        }
    if (ready) ready(page, level, QRect(QPoint(x0, y0), QPoint(x1, y1)));
}

// The tile rows of one job that several part jobs decode side by side: each part brings
// its rows; a tile row is published once every part it needs has brought its rows.
struct Assembly {
    explicit Assembly(const QRect& a) : area(a), waiting(size_t((a.height() + kTileSize - 1) / kTileSize), 0) {}
    const QRect area;  // level pixels
    std::mutex mutex;
    QImage band;
    std::vector<int> waiting;  // per tile row of the area: parts still to come
    std::vector<bool> done;    // per part: its rows are in
};

// Stored rows a part job decodes at least: enough work to be worth a job of its own.
constexpr qint64 kPartPixels = qint64(2) << 20;

}  // namespace

std::vector<DecodeJob> TiffSource::Jobs(int page, int level, int tx, int ty, Ready ready) {
    const QSize size = StoredSize(page);
    const int width = size.width(), height = size.height();
    if (width <= 0 || height <= 0 || level < 0 || level >= LevelCount(width, height)) return {};
    if (TileRect(width, height, level, tx, ty).isEmpty()) return {};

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
    const auto tiles = [step](const Span& s) {
        return std::pair<int, int>(int(s.begin / step), int((s.end + step - 1) / step));
    };
    const auto [tx0, tx1] = tiles(xs);
    const auto [ty0, ty1] = tiles(ys);
    const JobKey key{m_id, page, level, tx0, ty0, tx1, ty1};
    const QRect area = QRect(tx0 * kTileSize, ty0 * kTileSize, (tx1 - tx0) * kTileSize, (ty1 - ty0) * kTileSize)
                           .intersected(QRect(0, 0, LevelExtent(width, level), LevelExtent(height, level)));
    auto self = shared_from_this();
    const auto logged = [](const JobKey& k, uint64_t rows, const QElapsedTimer& timer, std::stop_token stop) {
        qCDebug(lcImaging, "page %d level %d tiles %d,%d..%d,%d part %d: %llu rows in %lld ms%s", k.page, k.level,
                k.tx0, k.ty0, k.tx1 - 1, k.ty1 - 1, k.part, static_cast<unsigned long long>(rows),
                static_cast<long long>(timer.elapsed()), stop.stop_requested() ? ", stopped" : "");
    };

    // Strips decoded whole are shared out among several jobs, at strip boundaries that
    // fall on level pixels, so that the workers share a band of a coarse level.
    const qint64 pixelRows = qint64(1) << level;
    const qint64 align = std::lcm(pixelRows, std::max<qint64>(1, grid.chunkHeight));
    const qint64 partRows = std::max(align, (kPartPixels / width + align - 1) / align * align);
    const qint64 rows = ys.end - ys.begin;
    if (grid.tiled || grid.streamsRows || align > rows || partRows >= rows) {
        const int bandRows = grid.tiled ? 0 : kTileSize;
        return {DecodeJob{key, [self, key, area, bandRows, ready, logged](std::stop_token stop) {
                              QElapsedTimer timer;
                              timer.start();
                              const uint64_t decoded = self->m_reader->DecodeLevel(
                                  key.page, key.level, area, bandRows,
                                  [&](const QImage& band, QPoint origin) {
                                      Publish(key.source, key.page, key.level, band, origin, ready);
                                  },
                                  stop);
                              logged(key, decoded, timer, stop);
                          }}};
    }
    // Asked again while its parts are under way, a job goes on with the parts it has.
    std::shared_ptr<Assembly> assembly;
    {
        std::lock_guard lock(m_assemblyMutex);
        std::erase_if(m_assemblies, [](const auto& entry) { return entry.second.expired(); });
        const auto it =
            std::find_if(m_assemblies.begin(), m_assemblies.end(), [&](const auto& e) { return e.first == key; });
        if (it != m_assemblies.end()) assembly = std::static_pointer_cast<Assembly>(it->second.lock());
        if (!assembly) {
            assembly = std::make_shared<Assembly>(area);
            m_assemblies.emplace_back(key, assembly);
        }
    }
    const bool fresh = assembly->done.empty();
    std::vector<DecodeJob> jobs;
    for (qint64 top = ys.begin; top < ys.end; top += partRows) {
        const int from = int(top >> level);
        const int to = int((std::min(ys.end, top + partRows) + pixelRows - 1) >> level);
        const QRect part(area.x(), from, area.width(), to - from);
        if (fresh) {
            std::lock_guard lock(assembly->mutex);
            assembly->done.push_back(false);
            for (int r = (from - area.y()) / kTileSize; r <= (to - 1 - area.y()) / kTileSize; ++r)
                ++assembly->waiting[size_t(r)];
        }
        JobKey partKey = key;
        partKey.part = int(jobs.size());
        jobs.push_back(
            {partKey, [self, partKey, part, assembly, ready, logged](std::stop_token stop) {
                 QElapsedTimer timer;
                 timer.start();
                 QImage made;
                 const uint64_t decoded = self->m_reader->DecodeLevel(
                     partKey.page, partKey.level, part, 0, [&](const QImage& band, QPoint) { made = band; }, stop);
                 logged(partKey, decoded, timer, stop);
                 if (stop.stop_requested() || made.isNull()) return;
                 std::lock_guard lock(assembly->mutex);
                 if (assembly->done[size_t(partKey.part)]) return;
                 assembly->done[size_t(partKey.part)] = true;
                 QImage& band = assembly->band;
                 if (band.isNull()) {
                     band = QImage(assembly->area.size(), made.format());
                     band.fill(0xFFFFFFFFu);
                 }
                 const int offset = part.y() - assembly->area.y();
                 for (int y = 0; y < made.height(); ++y)
                     std::memcpy(band.scanLine(offset + y), made.constScanLine(y), size_t(made.bytesPerLine()));
                 for (int r = offset / kTileSize; r <= (offset + made.height() - 1) / kTileSize; ++r) {
                     if (--assembly->waiting[size_t(r)] != 0) continue;
                     const int first = r * kTileSize;
                     const int rowsOfTiles = std::min(kTileSize, band.height() - first);
                     Publish(partKey.source, partKey.page, partKey.level, band, assembly->area.topLeft(), ready,
                             QRect(0, first, band.width(), rowsOfTiles));
                 }
             }});
    }
    return jobs;
}

}  // namespace nv
