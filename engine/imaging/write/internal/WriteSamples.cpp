/*
 * Decodes a page's stored samples and hands out rectangles of them, plane by plane, through View.
 * PrepareSamples picks the store: the whole page in memory if it takes at most half the budget,
 * else the page's own tiles decoded on demand, else a spill file of square tiles filled once.
 * Strips and converted pages reach memory or the spill file through a RowDecoder, which is read
 * from top to bottom. Rows without data become white, and since that white depends on
 * work.shownRange, the range is set before any decoder runs. A view borrows its store's buffer,
 * and the next View on a tile store may overwrite it.
 */
#include "WriteSamples.h"

#include "CheckedMath.h"
#include "ChunkData.h"
#include "ReadRows.h"
#include "SpillFile.h"
#include "WriteBlanks.h"

#include <algorithm>
#include <cstring>
#include <list>
#include <numeric>
#include <unordered_map>

namespace nv::writer {
namespace {

// One decimal is kept: 1572864 bytes read as 1.5.
QString MiB(uint64_t bytes) { return QString::number(double(bytes) / double(1 << 20), 'f', 1); }

// ---- Decoding rows in order ---------------------------------------------------------------

// Gives the rows of each plane, top to bottom, one plane after the other.
class RowDecoder {
public:
    virtual ~RowDecoder() = default;
    // Writes count rows to dst without gaps between them. False means that the reason has already
    // been recorded in the page's work.
    virtual bool Rows(uint32_t plane, uint32_t first, uint32_t count, uint8_t* dst) = 0;
    // Whether the rows of the last call were all blank, and of which byte.
    std::optional<uint8_t> Blank() const { return m_blank; }

protected:
    // A decoder that leaves this unset, as RgbaRows does, has its rows treated as ordinary data.
    std::optional<uint8_t> m_blank;
};

// Strips as libtiff decodes them; a strip too large for the budget is read row by row.
class StripRows final : public RowDecoder {
public:
    StripRows(PageWork& work, const Output& o)
        : m_work(work), m_o(o), m_layout(LayoutFor(work.facts, o)), m_shown(ShownPlanes(work.in, work.facts)) {}

    // Goes through the strips that the wanted rows touch and takes one of four ways for each: fill
    // with white, decode straight into dst, copy from a strip kept in memory, or read row by row.
    // Planes have to be read to their last row before the next one begins, because m_white is
    // dropped at a strip's end and not when the plane changes.
    bool Rows(uint32_t plane, uint32_t first, uint32_t count, uint8_t* dst) override {
        const TiffFacts& page = m_work.facts;
        const uint64_t stride = m_layout.Stride();
        const uint32_t rps = page.ChunkHeight();
        const uint64_t perPlane = page.ChunksDown();
        bool blank = true;
        m_blank.reset();
        for (uint32_t row = first; row < first + count;) {
            // With 64 rows per strip, rows 100 to 199 are taken as 28 rows of strip 1, 64 of strip
            // 2 and 8 of strip 3.
            const uint32_t s = row / rps, stripFirst = s * rps;
            const uint32_t stripRows = std::min<uint32_t>(rps, page.height - stripFirst);
            const uint32_t take = std::min(stripFirst + stripRows, first + count) - row;
            const uint32_t strip = uint32_t(plane * perPlane + s);
            uint8_t* at = dst + uint64_t(row - first) * stride;
            const uint64_t shown = ShownRows(m_work.in, m_shown, perPlane, plane, s, stride, stripRows);
            // Asked for the whole strip and not just the rows taken, as the count runs from the
            // strip's first row.
            if (shown == 0) {
                if (m_white.empty()) m_white = WhitePattern(m_work, m_o, plane);
                FillRows(at, stride, take, m_white);
                const auto value = UniformPattern(m_white, m_layout.pixelBits);
                // The call stays blank only while each strip so far has no data and gives the same
                // single byte; a white of several differing bytes ends it.
                blank = blank && value && (!m_blank || *m_blank == *value);
                if (blank) m_blank = value;
            } else if (row == stripFirst && take == stripRows) {
                // The whole strip is wanted, so it is decoded in place without a copy.
                if (!Decode(plane, strip, shown, at, stripRows)) return false;
            } else if (uint64_t(stripRows) * stride <= uint64_t(m_work.budget.Limit() / 4)) {
                // Callers asking for bands lower or higher than a strip come back to the same
                // strip; keeping the last one decoded spares decoding it again for each band.
                if (m_held != strip) {
                    // Cleared before the buffer is touched, so that a failed decode cannot leave a
                    // half-filled strip that looks held.
                    m_held = UINT32_MAX;
                    // Sized for a full strip even when this one is the shorter last strip, so that
                    // the buffer also serves the strips of a following plane.
                    if (m_strip.size() < uint64_t(stripRows) * stride &&
                        !m_strip.Allocate(m_work.budget, uint64_t(rps) * stride))
                        return m_work.Refuse(QStringLiteral("a strip does not fit the memory budget"));
                    if (!Decode(plane, strip, shown, m_strip.data(), stripRows)) return false;
                    m_held = strip;
                }
                std::memcpy(at, m_strip.data() + uint64_t(row - stripFirst) * stride, size_t(take) * stride);
            } else {
                // The strip is too large to hold. Rows are read in ascending order because
                // TIFFReadScanline has to decode a compressed strip from its start to reach a row.
                std::memset(at, 0, size_t(take) * stride);
                for (uint32_t r = 0; r < take; ++r) {
                    // Compares the row's index within its strip with the number of rows that have
                    // data.
                    if (row + r - stripFirst >= shown) {
                        if (m_white.empty()) m_white = WhitePattern(m_work, m_o, plane);
                        FillRows(at + r * stride, stride, 1, m_white);
                    } else if (TIFFReadScanline(m_work.in, at + r * stride, row + r, uint16_t(plane)) < 0) {
                        return m_work.Refuse(QStringLiteral("row %1 cannot be decoded").arg(row + r));
                    }
                }
            }
            // A strip with some data is not blank, even if part of it was filled with white.
            if (shown != 0) blank = false;
            row += take;
            // The pattern belongs to one plane. Dropping it at the end of a strip makes the next
            // plane build its own.
            if (row == stripFirst + stripRows) m_white.clear();
        }
        // m_blank may still hold the byte of an earlier strip when a later one had data or another
        // byte.
        if (!blank) m_blank.reset();
        return true;
    }

private:
    // At most `stored` of the strip's rows are shown from its data; the rest is white.
    bool Decode(uint32_t plane, uint32_t strip, uint64_t stored, uint8_t* dst, uint32_t rows) {
        const uint64_t stride = m_layout.Stride(), bytes = uint64_t(rows) * stride;
        const int64_t written = DecodeChunk(m_work.in, strip, dst, bytes, stride,
                                            uint64_t(m_work.facts.width) * m_layout.pixelBits, m_scratch);
        if (written < 0) return m_work.Refuse(QStringLiteral("strip %1 cannot be decoded").arg(strip));
        // Two limits apply: the rows the viewer shows and the rows the decoder delivered. If 64
        // rows are shown but 40 were decoded, rows 40 to 63 are painted white.
        stored = std::min(stored, uint64_t(written));
        if (stored < rows) {
            if (m_white.empty()) m_white = WhitePattern(m_work, m_o, plane);
            FillRows(dst + stored * stride, stride, rows - stored, m_white);
        }
        return true;
    }

    PageWork& m_work;
    const Output& m_o;
    SampleLayout m_layout;
    std::vector<uint32_t> m_shown;
    std::vector<uint8_t> m_scratch;
    BudgetBuffer m_strip;
    // UINT32_MAX means that m_strip holds no strip.
    uint32_t m_held = UINT32_MAX;
    // Built when first needed; empty means not built yet.
    std::vector<uint8_t> m_white;
};

}  // namespace

// Samples libtiff's RGBA interface decodes (to 8-bit RGB, with alpha when the page has it).
class RgbaRows final : public RowDecoder {
public:
    explicit RgbaRows(PageWork& work) : m_work(work) {}
    // Ends the image only if Begin got through, as there is nothing to end otherwise.
    ~RgbaRows() override {
        if (m_begun) TIFFRGBAImageEnd(&m_image);
    }

    // Has to succeed before Rows or Alpha is used. On failure libtiff's own message becomes the
    // reason for refusing the page.
    bool Begin() {
        char message[1024] = {};
        // The 1 asks libtiff to stop at a decoding error instead of carrying on with a damaged
        // picture.
        if (!TIFFRGBAImageOK(m_work.in, message) || !TIFFRGBAImageBegin(&m_image, m_work.in, 1, message))
            return m_work.Refuse(QString::fromUtf8(message));
        m_begun = true;
        // The stored raster, top row first: the orientation is applied with the turn.
        m_image.req_orientation = ORIENTATION_TOPLEFT;
        // With the requested and the stored orientation alike, libtiff has nothing to flip, and
        // row offsets count from the first stored row.
        m_image.orientation = ORIENTATION_TOPLEFT;
        return true;
    }

    // Decoded a band of whole strips or tile rows at a time, as the viewer decodes them:
    // some decoders, old-style JPEG's among them, cannot start in the middle of a strip.
    bool Rows(uint32_t, uint32_t first, uint32_t count, uint8_t* dst) override {
        const TiffFacts& page = m_work.facts;
        const uint64_t width = page.width;
        const uint32_t chunk = std::max<uint32_t>(1, page.ChunkHeight());
        const uint64_t fit = uint64_t(m_work.budget.Limit() / 8) / (width * 4);
        // A band is as many whole chunks as fit an eighth of the budget, but at least one. With 64
        // MiB and 4096 pixels across, 512 rows fit; chunks of 100 rows then make a band of 500. A
        // chunk higher than that is still taken whole, and the allocation below decides whether it
        // fits.
        const uint32_t band = uint32_t(std::min<uint64_t>(std::max<uint64_t>(1, fit / chunk) * chunk, page.height));
        const bool alpha = m_image.alpha != 0;
        const uint64_t stride = width * (alpha ? 4 : 3);
        for (uint32_t row = first; row < first + count;) {
            // The band stays between calls, so rows asked for in small steps are decoded once. A
            // band of 0 rows matches no row and forces a decode.
            if (row < m_bandFirst || row >= m_bandFirst + m_bandRows) {
                // Rounding down to a multiple of the band starts it at the top of a chunk.
                m_bandFirst = row / band * band;
                m_bandRows = std::min(band, page.height - m_bandFirst);
                if (m_rgba.size() < uint64_t(m_bandRows) * width * 4 &&
                    !m_rgba.Allocate(m_work.budget, uint64_t(band) * width * 4))
                    return m_work.Refuse(QStringLiteral("a strip of the page does not fit the memory budget"));
                m_image.row_offset = int(m_bandFirst);
                m_image.col_offset = 0;
                // Pixels that libtiff leaves unwritten must not show the previous band.
                std::memset(m_rgba.data(), 0, size_t(uint64_t(m_bandRows) * width * 4));
                if (!TIFFRGBAImageGet(&m_image, reinterpret_cast<uint32_t*>(m_rgba.data()), page.width, m_bandRows)) {
                    // The buffer no longer holds a usable band, so a later call must not find one.
                    m_bandRows = 0;
                    return m_work.Refuse(QStringLiteral("the page cannot be decoded"));
                }
            }
            // Takes what is left of the request or of the band, whichever ends first.
            const uint32_t rows = std::min(first + count, m_bandFirst + m_bandRows) - row;
            const auto* raster = reinterpret_cast<const uint32_t*>(m_rgba.data()) + uint64_t(row - m_bandFirst) * width;
            uint8_t* p = dst + uint64_t(row - first) * stride;
            // Unpacks libtiff's 32-bit pixels into 3 or 4 bytes each, in the order R, G, B, A,
            // whatever the host's byte order. Alpha is dropped when the page has none.
            for (uint64_t i = 0; i < uint64_t(rows) * width; ++i) {
                const uint32_t v = raster[i];
                *p++ = uint8_t(TIFFGetR(v));
                *p++ = uint8_t(TIFFGetG(v));
                *p++ = uint8_t(TIFFGetB(v));
                if (alpha) *p++ = uint8_t(TIFFGetA(v));
            }
            row += rows;
        }
        return true;
    }

    // Says false until Begin has filled in the image, which starts zeroed.
    bool Alpha() const { return m_image.alpha != 0; }

private:
    PageWork& m_work;
    TIFFRGBAImage m_image{};
    bool m_begun = false;
    BudgetBuffer m_rgba;
    uint32_t m_bandFirst = 0, m_bandRows = 0;
};

// RgbaRows is defined in this source file alone, so holders of an RgbaPtr elsewhere need this to
// destroy it.
void RgbaDeleter::operator()(RgbaRows* rows) const { delete rows; }

// Returns null when libtiff cannot decode the page; Begin has then recorded why.
RgbaPtr BeginRgba(PageWork& work) {
    RgbaPtr rows(new RgbaRows(work));
    return rows->Begin() ? std::move(rows) : nullptr;
}

// Lets code that cannot see RgbaRows ask before any row is decoded, once BeginRgba has returned
// it.
bool HasAlpha(const RgbaRows& rows) { return rows.Alpha(); }

namespace {

// ---- The page in memory -------------------------------------------------------------------

class MemorySamples final : public StoredSamples {
public:
    MemorySamples(const SampleLayout& layout) : m_layout(layout) {}
    // The product cannot overflow here: PrepareSamples computes the same one with checks and comes
    // this way only if it fits half the budget.
    bool Allocate(SampleBudget& budget) {
        return m_bytes.Allocate(budget, m_layout.Stride() * uint64_t(m_layout.extent.height) * m_layout.planes);
    }
    uint8_t* Plane(uint32_t plane) { return m_bytes.data() + plane * PlaneBytes(); }
    // The rectangle is ignored and the whole plane returned without a copy. That is enough, since
    // a view need only cover the pixels asked for, and its area tells the reader where they lie.
    std::optional<ConstPlaneView> View(uint32_t plane, const Rect&) override {
        return ConstPlaneView{
            Plane(plane), m_layout.Stride(), {0, 0, m_layout.extent.width, m_layout.extent.height}, std::nullopt};
    }

private:
    uint64_t PlaneBytes() const { return m_layout.Stride() * uint64_t(m_layout.extent.height); }
    SampleLayout m_layout;
    BudgetBuffer m_bytes;
};

// ---- Pages kept in tiles --------------------------------------------------------------------

// Tiles of the stored page, each loaded when first needed and kept while the cache has room;
// views are put together from them.
class TileGridSamples : public StoredSamples {
public:
    TileGridSamples(PageWork& work, const SampleLayout& layout, uint32_t tileWidth, uint32_t tileLength,
                    uint64_t cacheBytes)
        : m_work(work),
          m_layout(layout),
          m_tileWidth(tileWidth),
          m_tileLength(tileLength),
          m_tileRow(*PackedBytes(tileWidth, layout.pixelBits)),
          m_cacheBytes(cacheBytes) {}

    // Looks first whether all tiles under the rectangle are blank with one byte, and puts them
    // together only if not. For pixels below a byte, rect.x must be a multiple of 8, as the caller
    // arranges, so that rows start on a byte. The view's data lasts until the next call, which
    // reuses m_view.
    std::optional<ConstPlaneView> View(uint32_t plane, const Rect& rect) override {
        const uint64_t px = m_layout.pixelBits;
        const auto blankOf = [&](int64_t tx, int64_t ty) -> std::optional<uint8_t> {
            const auto value = Blank(plane, uint64_t(tx), uint64_t(ty));
            // A byte such as 0xAA repeated is not one pixel repeated, so it cannot stand for a
            // uniform stretch. The copying pass below asks Blank directly, because it moves bytes
            // and any repeated byte will do.
            if (value && px % 8 != 0 && *value != 0 && *value != 0xFF) return std::nullopt;
            return value;
        };
        // A stretch of blank tiles all alike is passed on as their byte, not put together.
        std::optional<uint8_t> common;
        bool blank = true;
        for (int64_t ty = rect.y / m_tileLength; blank && ty * m_tileLength < rect.Bottom(); ++ty)
            for (int64_t tx = rect.x / m_tileWidth; blank && tx * m_tileWidth < rect.Right(); ++tx) {
                const auto value = blankOf(tx, ty);
                // The first tile sets the byte; a tile with data or with another byte ends the
                // search.
                blank = value && (!common || *common == *value);
                common = value;
            }
        // Readers of this view must use the byte, as there is no data behind it.
        if (blank && common) return ConstPlaneView{nullptr, 0, rect, common};

        const uint64_t stride = *PackedBytes(uint64_t(rect.width), px);
        const uint64_t bytes = stride * uint64_t(rect.height);
        // The buffer grows when a larger view is wanted and is otherwise used again.
        if (m_view.size() < bytes && !m_view.Allocate(m_work.budget, bytes)) {
            m_work.Break(QStringLiteral("%1 MiB of samples do not fit the memory budget").arg(MiB(bytes)));
            return std::nullopt;
        }
        for (int64_t ty = rect.y / m_tileLength; ty * m_tileLength < rect.Bottom(); ++ty) {
            for (int64_t tx = rect.x / m_tileWidth; tx * m_tileWidth < rect.Right(); ++tx) {
                const auto value = Blank(plane, uint64_t(tx), uint64_t(ty));
                // The pointer is good until the next call of Tile, which may evict this tile, so
                // its rows are copied out within this pass of the loop.
                const uint8_t* tile = value ? nullptr : Tile(plane, uint64_t(tx), uint64_t(ty));
                if (!value && !tile) return std::nullopt;
                // The part of the tile inside the rectangle. For x from 200 to 600 over tiles 256
                // wide at 8 bits, tile 0 gives 56 bytes from its byte 200, and tile 1 gives 256
                // bytes placed at byte 56 of the view.
                const int64_t x0 = std::max<int64_t>(rect.x, tx * m_tileWidth);
                const int64_t x1 = std::min<int64_t>(rect.Right(), (tx + 1) * m_tileWidth);
                const int64_t y0 = std::max<int64_t>(rect.y, ty * m_tileLength);
                const int64_t y1 = std::min<int64_t>(rect.Bottom(), (ty + 1) * m_tileLength);
                const uint64_t from = uint64_t(x0 - tx * m_tileWidth) * px / 8;
                const uint64_t to = uint64_t(x0 - rect.x) * px / 8;
                // Rounded up, so the last byte of a row that ends within a byte is copied too.
                const uint64_t count = *PackedBytes(uint64_t(x1 - x0), px);
                for (int64_t y = y0; y < y1; ++y) {
                    uint8_t* at = m_view.data() + uint64_t(y - rect.y) * stride + to;
                    if (value) std::memset(at, *value, size_t(count));
                    else std::memcpy(at, tile + uint64_t(y - ty * m_tileLength) * m_tileRow + from, size_t(count));
                }
            }
        }
        return ConstPlaneView{m_view.data(), stride, rect, std::nullopt};
    }

protected:
    uint64_t TileBytes() const { return m_tileRow * m_tileLength; }
    // The byte every byte of a tile has, when that is known without reading it.
    virtual std::optional<uint8_t> Blank(uint32_t plane, uint64_t tx, uint64_t ty) const = 0;
    // Fills all TileBytes() of dst, padding included. On false the reason has been recorded and
    // the tile is not cached.
    virtual bool Load(uint32_t plane, uint64_t tx, uint64_t ty, uint8_t* dst) = 0;

    PageWork& m_work;
    SampleLayout m_layout;
    uint32_t m_tileWidth, m_tileLength;
    uint64_t m_tileRow;

private:
    struct Cached {
        // Kept with the bytes so that dropping the oldest tile can also erase its entry in
        // m_index.
        uint64_t key;
        BudgetBuffer bytes;
    };

    // Finds a tile in the cache or loads it, least recently used tiles making room. Null means
    // failure, already recorded.
    const uint8_t* Tile(uint32_t plane, uint64_t tx, uint64_t ty) {
        // Numbers tiles plane by plane, row by row: with 4 tiles across and 3 down, tile 3 of row
        // 2 in plane 1 is (1 * 3 + 2) * 4 + 3 = 23.
        const uint64_t key = (uint64_t(plane) * CeilDiv(uint64_t(m_layout.extent.height), m_tileLength) + ty) *
                                 CeilDiv(uint64_t(m_layout.extent.width), m_tileWidth) +
                             tx;
        if (const auto hit = m_index.find(key); hit != m_index.end()) {
            // Splicing moves the node to the front without invalidating the iterator held in
            // m_index.
            m_cache.splice(m_cache.begin(), m_cache, hit->second);
            return m_cache.front().bytes.data();
        }
        // Drops tiles from the back until one more stays within the cache's share and the budget.
        // An empty cache ends the loop, so a single tile is tried even if it exceeds the share.
        while (!m_cache.empty() &&
               ((m_cache.size() + 1) * TileBytes() > m_cacheBytes || !m_work.budget.Fits(TileBytes()))) {
            m_index.erase(m_cache.back().key);
            m_cache.pop_back();
        }
        Cached entry{key, {}};
        if (!entry.bytes.Allocate(m_work.budget, TileBytes())) {
            m_work.Break(QStringLiteral("a tile does not fit the memory budget"));
            return nullptr;
        }
        // The tile enters the cache only after loading, so a failed one cannot be found later.
        if (!Load(plane, tx, ty, entry.bytes.data())) return nullptr;
        m_cache.push_front(std::move(entry));
        m_index[key] = m_cache.begin();
        return m_cache.front().bytes.data();
    }

    uint64_t m_cacheBytes;
    std::list<Cached> m_cache;  // most recently used first
    // List iterators survive insertions and moves of other nodes, so they can be stored here until
    // their own tile is dropped.
    std::unordered_map<uint64_t, std::list<Cached>::iterator> m_index;
    BudgetBuffer m_view;
};

// The page's own tiles, decoded as the turn needs them.
class SourceTiles final : public TileGridSamples {
public:
    SourceTiles(PageWork& work, const Output& o, const SampleLayout& layout, uint64_t cacheBytes)
        : TileGridSamples(work, layout, work.facts.tileWidth, work.facts.tileLength, cacheBytes),
          m_o(o),
          m_shown(ShownPlanes(work.in, work.facts)) {}

protected:
    std::optional<uint8_t> Blank(uint32_t plane, uint64_t tx, uint64_t ty) const override {
        // A tile with even one row of data goes through Load, which fills the rest with white.
        if (StoredTileRows(plane, tx, ty) != 0) return std::nullopt;
        if (m_white.size() <= plane) m_white.resize(plane + 1);
        if (m_white[plane].empty()) m_white[plane] = WhitePattern(m_work, m_o, plane);
        const std::vector<uint8_t>& white = m_white[plane];
        // Any repeated byte is returned, including one that mixes pixels below a byte; View sorts
        // those out where it matters.
        return std::all_of(white.begin(), white.end(), [&](uint8_t b) { return b == white[0]; })
                   ? std::optional<uint8_t>(white[0])
                   : std::nullopt;
    }

    bool Load(uint32_t plane, uint64_t tx, uint64_t ty, uint8_t* dst) override {
        const TiffFacts& page = m_work.facts;
        // The file's index runs over the tiles of a plane row by row, then on to the next plane.
        const uint32_t index = uint32_t((plane * page.ChunksDown() + ty) * page.ChunksAcross() + tx);
        uint64_t stored = StoredTileRows(plane, tx, ty);
        // Reached when white is not one repeated byte, as in interleaved YCbCr with 255, 128, 128:
        // Blank then has nothing to offer and the tile is built here.
        if (stored == 0) {
            FillRows(dst, m_tileRow, m_tileLength, WhitePattern(m_work, m_o, plane));
            return true;
        }
        const int64_t written = DecodeChunk(m_work.in, index, dst, TileBytes(), m_tileRow,
                                            uint64_t(m_tileWidth) * m_layout.pixelBits, m_scratch);
        // Tiles are decoded while the output is being written, hence Break; failures during
        // preparation use Refuse.
        if (written < 0) return m_work.Break(QStringLiteral("tile %1 cannot be decoded").arg(index));
        // Rows that the viewer does not show or the decoder did not deliver are white from here to
        // the tile's end.
        stored = std::min(stored, uint64_t(written));
        if (stored < m_tileLength)
            FillRows(dst + stored * m_tileRow, m_tileRow, m_tileLength - stored, WhitePattern(m_work, m_o, plane));
        return true;
    }

private:
    uint64_t StoredTileRows(uint32_t plane, uint64_t tx, uint64_t ty) const {
        const TiffFacts& page = m_work.facts;
        const uint64_t perPlane = page.ChunksDown() * page.ChunksAcross();
        // Asks for the full tile length, so for tiles at the page's foot the padding rows count as
        // well.
        return ShownRows(m_work.in, m_shown, perPlane, plane, ty * page.ChunksAcross() + tx, m_tileRow, m_tileLength);
    }

    const Output& m_o;
    std::vector<uint32_t> m_shown;
    std::vector<uint8_t> m_scratch;
    mutable std::vector<std::vector<uint8_t>> m_white;  // by plane
};

// The page decoded once into square tiles of a spill file, so that a quarter turn reads its
// columns as whole tiles instead of decoding every strip again for each of them.
class SpillTiles final : public TileGridSamples {
public:
    // Tiles are square so that a quarter turn reads as well along columns as along rows. Half of
    // the budget goes to the cache.
    SpillTiles(PageWork& work, const SampleLayout& layout, uint32_t side, std::unique_ptr<SpillFile> file)
        : TileGridSamples(work, layout, side, side, uint64_t(work.budget.Limit() / 2)), m_file(std::move(file)) {}

    // Must run once before any view is taken. Reads each plane from top to bottom in bands one
    // tile high and cuts every band into records of equal size, one per tile.
    bool Fill(RowDecoder& rows) {
        const uint64_t stride = m_layout.Stride();
        const uint64_t across = CeilDiv(uint64_t(m_layout.extent.width), m_tileWidth);
        BudgetBuffer band, tile;
        if (!band.Allocate(m_work.budget, stride * m_tileLength) || !tile.Allocate(m_work.budget, TileBytes()))
            return m_work.Refuse(QStringLiteral("a band of the page does not fit the memory budget"));
        for (uint32_t plane = 0; plane < m_layout.planes; ++plane) {
            for (uint64_t y = 0, ty = 0; y < uint64_t(m_layout.extent.height); y += m_tileLength, ++ty) {
                const uint32_t count = uint32_t(std::min<uint64_t>(m_tileLength, m_layout.extent.height - y));
                if (!rows.Rows(plane, uint32_t(y), count, band.data())) return false;
                // A blank band is noted by its byte instead of being written out. A short last
                // band is left out: its tiles end in zero rows, which that byte would not
                // describe.
                if (const auto blank = rows.Blank(); blank && count == m_tileLength) {
                    for (uint64_t tx = 0; tx < across; ++tx)
                        m_file->WriteUniform(Record(plane, tx, ty), TileBytes(), *blank);
                    continue;
                }
                for (uint64_t tx = 0; tx < across; ++tx) {
                    const uint64_t from = tx * m_tileRow;
                    // The last tile across may be narrower: of a 1000-byte row in tiles of 256
                    // bytes, tile 3 starts at 768 and takes 232.
                    const uint64_t bytes = std::min(m_tileRow, stride - from);
                    // Clears what the previous tile left where this one reaches past the page's
                    // right or bottom edge.
                    std::memset(tile.data(), 0, size_t(tile.size()));
                    for (uint32_t r = 0; r < count; ++r)
                        std::memcpy(tile.data() + r * m_tileRow, band.data() + r * stride + from, size_t(bytes));
                    if (!m_file->Write(Record(plane, tx, ty), tile.data(), TileBytes()))
                        return m_work.Refuse(QStringLiteral("the work file cannot be written"));
                }
            }
        }
        return true;
    }

protected:
    std::optional<uint8_t> Blank(uint32_t plane, uint64_t tx, uint64_t ty) const override {
        return m_file->Uniform(Record(plane, tx, ty));
    }

    bool Load(uint32_t plane, uint64_t tx, uint64_t ty, uint8_t* dst) override {
        if (!m_file->Read(Record(plane, tx, ty), dst, TileBytes()))
            return m_work.Break(QStringLiteral("the work file cannot be read"));
        return true;
    }

private:
    // Fill, Blank and Load must agree on this numbering: tiles across, then down, then by plane.
    uint64_t Record(uint32_t plane, uint64_t tx, uint64_t ty) const {
        const uint64_t across = CeilDiv(uint64_t(m_layout.extent.width), m_tileWidth);
        const uint64_t down = CeilDiv(uint64_t(m_layout.extent.height), m_tileLength);
        return (plane * down + ty) * across + tx;
    }
    std::unique_ptr<SpillFile> m_file;
};

// ---- Checks of the stored layout --------------------------------------------------------------

bool CheckLayout(PageWork& work, const SampleLayout& layout) {
    const TiffFacts& page = work.facts;
    TIFF* in = work.in;
    const auto expected = page.ExpectedChunks();
    // A page whose chunk count cannot be computed is refused as well, with 0 in the message. The
    // readers here compute chunk indexes from the page's size and rely on this match.
    if (!expected || page.chunks != *expected)
        return work.Refuse(QStringLiteral("the page has %1 strips or tiles where its size calls for %2")
                               .arg(page.chunks)
                               .arg(expected.value_or(0)));
    // libtiff's idea of a row must be ours, or the strips would land in the wrong places.
    if (page.tiled) {
        // Once this has passed, PackedBytes is known to have a value for the tile width, which the
        // tile readers use without asking.
        const auto tileRow = PackedBytes(page.tileWidth, layout.pixelBits);
        if (!tileRow || uint64_t(TIFFTileRowSize64(in)) != *tileRow ||
            uint64_t(TIFFTileSize64(in)) != *tileRow * page.tileLength)
            return work.Refuse(QStringLiteral("the page's tile layout is not supported"));
    } else if (uint64_t(TIFFScanlineSize64(in)) != layout.Stride()) {
        return work.Refuse(QStringLiteral("the page's sample layout is not supported"));
    }
    return true;
}

// Decodes the page's tiles one after the other into a single buffer and copies the part within the
// page to its place in memory.
bool FillFromTiles(PageWork& work, const Output& o, const SampleLayout& layout, MemorySamples& memory) {
    const TiffFacts& page = work.facts;
    const uint64_t stride = layout.Stride();
    const uint64_t tileRow = *PackedBytes(page.tileWidth, layout.pixelBits);
    BudgetBuffer tile;
    if (!tile.Allocate(work.budget, tileRow * page.tileLength))
        return work.Refuse(QStringLiteral("a tile does not fit the memory budget"));
    const std::vector<uint32_t> shown = ShownPlanes(work.in, page);
    std::vector<uint8_t> scratch;
    const uint64_t perPlane = page.ChunksDown() * page.ChunksAcross();
    for (uint32_t p = 0; p < layout.planes; ++p) {
        // White can differ between planes, as in YCbCr, so it is built for each.
        const std::vector<uint8_t> white = WhitePattern(work, o, p);
        for (uint32_t y = 0; y < page.height; y += page.tileLength) {
            for (uint32_t x = 0; x < page.width; x += page.tileWidth) {
                const uint32_t index = TIFFComputeTile(work.in, x, y, 0, uint16_t(p));
                // ShownRows wants the position within the plane, whereas index counts through the
                // whole file.
                const uint64_t position = uint64_t(y / page.tileLength) * page.ChunksAcross() + x / page.tileWidth;
                uint64_t stored = ShownRows(work.in, shown, perPlane, p, position, tileRow, page.tileLength);
                if (stored == 0) {
                    FillRows(tile.data(), tileRow, page.tileLength, white);
                } else {
                    const int64_t written = DecodeChunk(work.in, index, tile.data(), tile.size(), tileRow,
                                                        uint64_t(page.tileWidth) * layout.pixelBits, scratch);
                    if (written < 0) return work.Refuse(QStringLiteral("tile %1 cannot be decoded").arg(index));
                    stored = std::min(stored, uint64_t(written));
                    // Does nothing when every row of the tile was decoded.
                    FillRows(tile.data() + stored * tileRow, tileRow, page.tileLength - stored, white);
                }
                const uint64_t column = uint64_t(x) * layout.pixelBits / 8;
                // Padding past the page's right edge stays behind; copied, it would run into the
                // next row of the page.
                const uint64_t bytes = std::min(tileRow, stride - column);
                // Likewise for the padding rows below the page's foot.
                const uint32_t rows = std::min(page.tileLength, page.height - y);
                for (uint32_t r = 0; r < rows; ++r)
                    std::memcpy(memory.Plane(p) + (uint64_t(y) + r) * stride + column, tile.data() + r * tileRow,
                                size_t(bytes));
            }
        }
    }
    return true;
}

}  // namespace

// Has to come before the row sizes are checked, because asking the JPEG codec for RGB changes the
// size libtiff reports for pages with subsampled colour.
bool ConfigureDecoding(PageWork& work, const Output& o) {
    if (o.jpegRgb && work.facts.photometric == PHOTOMETRIC_YCBCR &&
        !TIFFSetField(work.in, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB))
        return work.Refuse(QStringLiteral("the JPEG page cannot be decoded to RGB"));
    return true;
}

// Returns null on failure. For a converted page rgba must be what BeginRgba gave; it is used up
// during this call. The tile stores keep references to work, and SourceTiles to o as well, so both
// must outlive the result.
std::unique_ptr<StoredSamples> PrepareSamples(PageWork& work, const Output& o, RgbaPtr rgba) {
    const SampleLayout layout = LayoutFor(work.facts, o);
    const TiffFacts& page = work.facts;
    if (!ConfigureDecoding(work, o)) return nullptr;
    if (!o.converted && !CheckLayout(work, layout)) return nullptr;
    // Rows without data (no strip or tile, or an uncompressed one cut short) are shown white: a
    // palette without white cannot keep them so.
    if (!o.converted && page.photometric == PHOTOMETRIC_PALETTE && !PaletteWhite(work.in, page) &&
        AnyWhiteRows(work.in, page)) {
        work.Refuse(QStringLiteral("the page has rows without data, shown white, and its palette has no white"));
        return nullptr;
    }
    // Rows without data are written as the viewer shows them: white on the page's own scale,
    // which for pages scaled by their actual values takes a pass over the page to know.
    if (!o.converted) {
        // Comes before the first WhitePattern, which reads the range. If there is none, the
        // pattern falls back to the nominal one.
        if (const auto range = tiffdetail::ShownValueRange(work.in, AnyWhiteRows(work.in, page)))
            work.shownRange = std::pair{range->lo, range->hi};
    }
    // Has no value when the product overflows, which sends the page on to the tile stores.
    const auto total = CheckedProduct({layout.Stride(), page.height, layout.planes});
    const uint64_t budget = uint64_t(work.budget.Limit());

    // The other half is left for decoding buffers, such as the strip StripRows keeps. With a
    // budget of 256 MiB, a 24-bit page of 10000 x 4000 pixels takes 114.4 MiB and is held in
    // memory.
    if (total && *total <= budget / 2) {
        auto memory = std::make_unique<MemorySamples>(layout);
        if (!memory->Allocate(work.budget)) {
            work.Refuse(QStringLiteral("not enough memory for the page's %1 MiB of samples").arg(MiB(*total)));
            return nullptr;
        }
        bool ok = true;
        if (o.converted) {
            // Converted samples are interleaved, so there is just plane 0 to fill.
            ok = rgba && rgba->Rows(0, 0, page.height, memory->Plane(0));
        } else if (page.tiled) {
            ok = FillFromTiles(work, o, layout, *memory);
        } else {
            StripRows rows(work, o);
            // Asking for a whole plane in one call lets StripRows decode its strips straight into
            // place.
            for (uint32_t p = 0; ok && p < layout.planes; ++p) ok = rows.Rows(p, 0, page.height, memory->Plane(p));
        }
        return ok ? std::move(memory) : nullptr;
    }
    // Tiles can be decoded in any order, so no spill file is needed. Nothing is decoded yet: a
    // damaged tile shows up when a view first needs it.
    if (page.tiled && !o.converted) return std::make_unique<SourceTiles>(work, o, layout, budget / 2);

    // Square tiles small enough that a band of them across the page, or a column of them
    // down it, takes a quarter of the budget.
    const uint64_t longest = std::max(page.width, page.height);
    // With 64 MiB and a longest side of 100000 pixels of 24 bits, 16 MiB holds 55 rows of 300000
    // bytes, which rounds down to 48. Multiples of 16 let tiles start on a byte at any depth. If
    // the row size overflows, the side comes out as 0 and the page is refused.
    const uint64_t side =
        std::min<uint64_t>(256, (budget / 4) / PackedBytes(longest, layout.pixelBits).value_or(~0ull) / 16 * 16);
    if (side < 16) {
        work.Refuse(QStringLiteral("the page's %1 x %2 pixels are too large to turn within %3 MiB")
                        .arg(page.width)
                        .arg(page.height)
                        .arg(MiB(budget)));
        return nullptr;
    }
    QString why;
    auto file = SpillFile::Create(work.workFolder, &why);
    if (!file) {
        work.Refuse(why);
        return nullptr;
    }
    auto spill = std::make_unique<SpillTiles>(work, layout, uint32_t(side), std::move(file));
    bool ok = false;
    if (o.converted) {
        // RgbaRows does not report blank bands, so converted pages have all their tiles written
        // out.
        ok = rgba && spill->Fill(*rgba);
    } else {
        // The decoder is needed only while filling; views later read the work file alone.
        StripRows rows(work, o);
        ok = spill->Fill(rows);
    }
    return ok ? std::move(spill) : nullptr;
}

}  // namespace nv::writer
