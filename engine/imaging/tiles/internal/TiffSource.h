#pragma once

#include "PageSource.h"
#include "TiffReader.h"
#include "TiledPages.h"

#include <memory>
#include <mutex>
#include <vector>

namespace nv {

// The pages of a TIFF file, served as tiles: decoded by the pool's threads (or on the spot
// for small pages) into the shared cache, a few strips or file tiles at a time.
class TiffSource final : public PageSource, public TiledPages, public std::enable_shared_from_this<TiffSource> {
public:
    explicit TiffSource(std::unique_ptr<TiffReader> reader);
    ~TiffSource() override;

    int pageCount() const override { return m_reader->PageCount(); }
    PageInfo info(int page) const override;
    TiledPages* tiled() override { return this; }

    uint64_t Id() const override { return m_id; }
    QSize StoredSize(int page) const override;
    int Orientation(int page) const override;
    TilePtr Tile(int page, int level, int tx, int ty) const override;
    std::vector<DecodeJob> Jobs(int page, int level, int tx, int ty, Ready ready) override;
    bool Small(int page) const override;

    TiffReader& Reader() { return *m_reader; }

    // Pages of at most this many pixels are small.
    static constexpr qint64 kSmallPixels = qint64(1) << 24;

private:
    const std::unique_ptr<TiffReader> m_reader;
    const uint64_t m_id;
    // Jobs whose parts are under way, to be found again when their tiles are asked for again.
    std::mutex m_assemblyMutex;
    std::vector<std::pair<JobKey, std::weak_ptr<void>>> m_assemblies;
};

}  // namespace nv
