#include "JpegTurn.h"

#include "CheckedMath.h"
#include "CodecPolicy.h"
#include "Dct.h"
#include "JpegCodec.h"
#include "SpillFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <list>
#include <unordered_map>

namespace nv::writer {
namespace {

constexpr int64_t kBlockBytes = int64_t(sizeof(Block));

QString MiB(uint64_t bytes) { return QString::number(double(bytes) / double(1 << 20), 'f', 1); }

// ---- The page's layout --------------------------------------------------------------------

// How the blocks of a page's components lie: each component is a plane of samples (the
// chroma of subsampled YCbCr smaller than the page), cut into 8 x 8 blocks; the page's
// strips or tiles cut the planes into cells of whole blocks.
struct Layout {
    JpegSetup setup;     // of the page's streams
    Extent page;         // pixels
    uint32_t cellWidth = 0, cellHeight = 0;  // pixels: a tile, or a strip (or part of one)
    int maxH = 1, maxV = 1;

    int Components() const { return setup.components; }
    // A component's plane in samples, and a span of pixels in its samples.
    Extent Plane(int c) const {
        return {int64_t(CeilDiv(uint64_t(page.width) * setup.component[c].h, maxH)),
                int64_t(CeilDiv(uint64_t(page.height) * setup.component[c].v, maxV))};
    }
    int64_t Across(int c, int64_t pixels) const { return int64_t(CeilDiv(uint64_t(pixels) * setup.component[c].h, maxH)); }
    int64_t Down(int c, int64_t pixels) const { return int64_t(CeilDiv(uint64_t(pixels) * setup.component[c].v, maxV)); }
    // Blocks of a cell of component c (a cell the size of the page may end in part of one).
    int64_t CellBlocksAcross(int c) const { return int64_t(CeilDiv(uint64_t(Across(c, cellWidth)), 8)); }
    int64_t CellBlocksDown(int c) const { return int64_t(CeilDiv(uint64_t(Down(c, cellHeight)), 8)); }
    uint64_t CellsAcross() const { return CeilDiv(uint64_t(page.width), cellWidth); }
    uint64_t CellsDown() const { return CeilDiv(uint64_t(page.height), cellHeight); }
    // Whether cells of w x h pixels are whole blocks in every component.
    bool Whole(uint32_t w, uint32_t h) const {
        for (int c = 0; c < Components(); ++c)
            if ((uint64_t(w) * setup.component[c].h) % (uint64_t(maxH) * 8) ||
                (uint64_t(h) * setup.component[c].v) % (uint64_t(maxV) * 8))
                return false;
        return true;
    }
    uint64_t CellBytes() const {
        uint64_t blocks = 0;
        for (int c = 0; c < Components(); ++c) blocks += uint64_t(CellBlocksAcross(c) * CellBlocksDown(c));
        return blocks * kBlockBytes + uint64_t(Components()) * sizeof(QuantTable);
    }
};

// The blocks of one cell, all components, with the quantization table each was coded with.
struct Cell {
    BudgetBuffer bytes;
    int64_t offset[MAX_COMPONENTS] = {};  // in blocks
    int64_t across[MAX_COMPONENTS] = {};
    QuantTable quant[MAX_COMPONENTS] = {};

    Block* Blocks(int c) { return reinterpret_cast<Block*>(bytes.data()) + offset[c]; }
    const Block* At(int c, int64_t bx, int64_t by) const {
        return reinterpret_cast<const Block*>(bytes.data()) + offset[c] + by * across[c] + bx;
    }
    bool Allocate(SampleBudget& budget, const Layout& layout) {
        int64_t blocks = 0;
        for (int c = 0; c < layout.Components(); ++c) {
            offset[c] = blocks;
            across[c] = layout.CellBlocksAcross(c);
            blocks += across[c] * layout.CellBlocksDown(c);
        }
        return bytes.Allocate(budget, uint64_t(blocks * kBlockBytes));
    }
};

// ---- Where the cells come from ------------------------------------------------------------

class Cells {
public:
    Cells(PageWork& work, const Layout& layout, const std::vector<uint8_t>& tables)
        : m_work(work), m_layout(layout), m_tables(tables) {}
    virtual ~Cells() = default;
    // Null and work.problem (a failure while writing) when the cell cannot be had.
    virtual const Cell* Get(uint64_t row, uint64_t column) = 0;

protected:
    // Reads strip or tile `chunk` into the decoder and checks it has the page's layout.
    bool ReadChunk(uint32_t chunk, uint32_t width, uint32_t height) {
        int failed = 0;
        const uint64_t bytes = TIFFGetStrileByteCountWithErr(m_work.in, chunk, &failed);
        if (failed || bytes == 0) return Fail(QStringLiteral("strip or tile %1 has no data").arg(chunk));
        if (m_raw.size() < bytes) m_raw.resize(size_t(bytes));
        const tmsize_t read = m_work.facts.tiled ? TIFFReadRawTile(m_work.in, chunk, m_raw.data(), tmsize_t(bytes))
                                                 : TIFFReadRawStrip(m_work.in, chunk, m_raw.data(), tmsize_t(bytes));
        if (read != tmsize_t(bytes)) return Fail(QStringLiteral("strip or tile %1 cannot be read").arg(chunk));
        if (!m_tablesLoaded && !m_tables.empty()) {
            if (!m_decoder.LoadTables(m_tables.data(), m_tables.size()))
                return Fail(QStringLiteral("the JPEG tables cannot be read: %1").arg(m_decoder.Error()));
            m_tablesLoaded = true;
        }
        if (!m_decoder.Read(m_raw.data(), size_t(bytes)))
            return Fail(QStringLiteral("strip or tile %1 cannot be decoded: %2").arg(chunk).arg(m_decoder.Error()));
        const JpegSetup s = m_decoder.Setup();
        // A last strip coded as tall as the others is read as libtiff reads it.
        bool same = m_decoder.Width() == width &&
                    (m_decoder.Height() == height || (!m_work.facts.tiled && m_decoder.Height() > height)) &&
                    s.components == m_layout.Components();
        for (int c = 0; same && c < s.components; ++c)
            same = s.component[c].h == m_layout.setup.component[c].h && s.component[c].v == m_layout.setup.component[c].v;
        if (!same) {
            m_unusual = true;
            return Fail(QStringLiteral("strip or tile %1 is laid out unlike the page").arg(chunk));
        }
        return true;
    }

public:
    // A strip or tile was laid out unlike the first: the page is for the sample turn.
    bool Unusual() const { return m_unusual; }

protected:

    // Copies the decoded chunk's blocks of cell columns [first, first + count) into cells.
    bool CopyInto(Cell* cells, uint64_t first, uint64_t count) {
        for (int c = 0; c < m_layout.Components(); ++c) {
            const int64_t down = std::min<int64_t>(m_layout.CellBlocksDown(c), m_decoder.BlocksDown(c));
            for (uint64_t i = 0; i < count; ++i) {
                const int64_t x0 = int64_t(first + i) * m_layout.CellBlocksAcross(c);
                const int64_t across = std::min<int64_t>(m_layout.CellBlocksAcross(c), int64_t(m_decoder.BlocksAcross(c)) - x0);
                cells[i].quant[c] = m_decoder.Quant(c);
                // Blocks of a cell past the page's last strip or column stay flat.
                if (across < m_layout.CellBlocksAcross(c) || down < m_layout.CellBlocksDown(c))
                    std::memset(cells[i].Blocks(c), 0,
                                size_t(m_layout.CellBlocksAcross(c) * m_layout.CellBlocksDown(c) * kBlockBytes));
                if (across > 0 && down > 0 &&
                    !m_decoder.Copy(c, 0, uint32_t(down), uint32_t(x0), uint32_t(across), cells[i].Blocks(c),
                                    size_t(cells[i].across[c])))
                    return Fail(QStringLiteral("the JPEG blocks cannot be read: %1").arg(m_decoder.Error()));
            }
        }
        return true;
    }

    // Bytes libjpeg holds for the coefficients of a chunk of w x h pixels.
    uint64_t ChunkBytes(uint32_t w, uint32_t h) const {
        uint64_t blocks = 0;
        for (int c = 0; c < m_layout.Components(); ++c) {
            const int hc = m_layout.setup.component[c].h, vc = m_layout.setup.component[c].v;
            blocks += *RoundUp(CeilDiv(uint64_t(w) * hc, uint64_t(m_layout.maxH) * 8), hc) *
                      *RoundUp(CeilDiv(uint64_t(h) * vc, uint64_t(m_layout.maxV) * 8), vc);
        }
        return blocks * kBlockBytes;
    }

    virtual bool Fail(const QString& why) { return m_work.Break(why); }

    PageWork& m_work;
    const Layout& m_layout;
    const std::vector<uint8_t>& m_tables;
    JpegDecoder m_decoder;
    bool m_tablesLoaded = false;
    bool m_unusual = false;
    std::vector<uint8_t> m_raw;
};

// Cells kept while there is room, most recently used first.
class CellCache {
public:
    CellCache(SampleBudget& budget, uint64_t capacity, uint64_t cellBytes)
        : m_budget(budget), m_capacity(capacity), m_cellBytes(cellBytes) {}
    Cell* Find(uint64_t key) {
        const auto hit = m_index.find(key);
        if (hit == m_index.end()) return nullptr;
        m_list.splice(m_list.begin(), m_list, hit->second);
        return &m_list.front().second;
    }
    // Room for one more cell, made by dropping the least recently used.
    Cell* Add(uint64_t key) {
        while (!m_list.empty() && ((m_list.size() + 1) * m_cellBytes > m_capacity || !m_budget.Fits(m_cellBytes))) {
            m_index.erase(m_list.back().first);
            m_list.pop_back();
        }
        m_list.emplace_front(key, Cell{});
        m_index[key] = m_list.begin();
        return &m_list.front().second;
    }
    void Drop(uint64_t key) {
        const auto hit = m_index.find(key);
        if (hit == m_index.end()) return;
        m_list.erase(hit->second);
        m_index.erase(hit);
    }

private:
    SampleBudget& m_budget;
    uint64_t m_capacity, m_cellBytes;
    std::list<std::pair<uint64_t, Cell>> m_list;
    std::unordered_map<uint64_t, std::list<std::pair<uint64_t, Cell>>::iterator> m_index;
};

// A tiled page: each tile is a cell, decoded when the turn first needs it.
class TileCells final : public Cells {
public:
    TileCells(PageWork& work, const Layout& layout, const std::vector<uint8_t>& tables)
        : Cells(work, layout, tables),
          m_cache(work.budget, uint64_t(work.budget.Limit() / 2), layout.CellBytes()) {}

    const Cell* Get(uint64_t row, uint64_t column) override {
        const uint64_t key = row * m_layout.CellsAcross() + column;
        if (Cell* hit = m_cache.Find(key)) return hit;
        Cell* cell = m_cache.Add(key);
        const uint64_t held = ChunkBytes(m_layout.cellWidth, m_layout.cellHeight);
        if (!cell->Allocate(m_work.budget, m_layout) || !m_work.budget.Take(held)) {
            m_cache.Drop(key);
            m_work.Break(QStringLiteral("a tile does not fit the memory budget"));
            return nullptr;
        }
        const bool ok = ReadChunk(uint32_t(key), m_layout.cellWidth, m_layout.cellHeight) && CopyInto(cell, 0, 1);
        m_work.budget.Give(held);
        if (!ok) {
            m_cache.Drop(key);
            return nullptr;
        }
        return cell;
    }

private:
    CellCache m_cache;
};

// A striped page: every strip decoded once, before anything is written, into cells of a
// strip's height, kept in memory when they fit and in a spill file otherwise.
class StripCells final : public Cells {
public:
    StripCells(PageWork& work, const Layout& layout, const std::vector<uint8_t>& tables, std::unique_ptr<SpillFile> file)
        : Cells(work, layout, tables), m_file(std::move(file)),
          m_cache(work.budget, uint64_t(work.budget.Limit() / 2), layout.CellBytes()) {}

    bool Decode() {
        const TiffFacts& page = m_work.facts;
        const uint32_t rows = page.ChunkHeight();
        const uint64_t across = m_layout.CellsAcross();
        std::vector<Cell> band(m_file ? size_t(across) : 0);
        if (!m_file) m_all.resize(size_t(across * page.chunks));
        for (uint32_t strip = 0; strip < page.chunks; ++strip) {
            const uint32_t height = std::min<uint32_t>(rows, page.height - strip * rows);
            const uint64_t held = ChunkBytes(page.width, height);
            if (!m_work.budget.Take(held))
                return m_work.Refuse(QStringLiteral("a strip's %1 MiB of coefficients do not fit the memory budget").arg(MiB(held)));
            bool ok = ReadChunk(strip, page.width, height);
            for (uint64_t i = 0; i < across && ok; ++i) {
                Cell& cell = m_file ? band[size_t(i)] : m_all[size_t(strip * across + i)];
                if (cell.bytes.empty() && !cell.Allocate(m_work.budget, m_layout)) {
                    ok = m_work.Refuse(QStringLiteral("the page's coefficients do not fit the memory budget"));
                    break;
                }
                ok = CopyInto(&cell, i, 1);
            }
            m_work.budget.Give(held);
            if (!ok) return false;
            for (uint64_t i = 0; m_file && i < across; ++i)
                if (!Store(strip * across + i, band[size_t(i)]))
                    return m_work.Refuse(QStringLiteral("the work file cannot be written"));
        }
        return true;
    }

    const Cell* Get(uint64_t row, uint64_t column) override {
        const uint64_t key = row * m_layout.CellsAcross() + column;
        if (!m_file) return key < m_all.size() ? &m_all[size_t(key)] : nullptr;
        if (Cell* hit = m_cache.Find(key)) return hit;
        Cell* cell = m_cache.Add(key);
        if (!cell->Allocate(m_work.budget, m_layout) || !Load(key, *cell)) {
            m_cache.Drop(key);
            m_work.Break(QStringLiteral("the work file cannot be read"));
            return nullptr;
        }
        return cell;
    }

protected:
    // Failures while decoding come before anything is written.
    bool Fail(const QString& why) override { return m_work.Refuse(why); }

private:
    bool Store(uint64_t record, Cell& cell) {
        if (!m_file->Write(record * 2, cell.bytes.data(), cell.bytes.size())) return false;
        return m_file->Write(record * 2 + 1, reinterpret_cast<const uint8_t*>(cell.quant),
                             sizeof(QuantTable) * uint64_t(m_layout.Components()));
    }
    bool Load(uint64_t record, Cell& cell) {
        return m_file->Read(record * 2, cell.bytes.data(), cell.bytes.size()) &&
               m_file->Read(record * 2 + 1, reinterpret_cast<uint8_t*>(cell.quant),
                            sizeof(QuantTable) * uint64_t(m_layout.Components()));
    }

    std::unique_ptr<SpillFile> m_file;
    CellCache m_cache;
    std::vector<Cell> m_all;  // when they fit in memory
};

// ---- Putting the turned blocks together ----------------------------------------------------

JpegSetup TurnedSetup(const JpegSetup& from, const Turn& turn) {
    JpegSetup to = from;
    if (!turn.Swaps()) return to;
    for (int c = 0; c < to.components; ++c) std::swap(to.component[c].h, to.component[c].v);
    for (int i = 0; i < NUM_QUANT_TBLS; ++i)
        for (int v = 0; v < 8; ++v)
            for (int u = 0; u < 8; ++u) to.quant[i][size_t(v * 8 + u)] = from.quant[i][size_t(u * 8 + v)];
    return to;
}

class BlockTurner {
public:
    BlockTurner(const Layout& layout, const Turn& turn, Cells& cells)
        : m_layout(layout), m_turn(turn), m_cells(cells), m_move(MakeCoefficientMove(turn)) {
        for (int c = 0; c < layout.Components(); ++c) m_aligned[c] = BlocksAlign(turn, layout.Plane(c));
    }
    bool Aligned(int c) const { return m_aligned[c]; }

    // Fills output block (ox, oy) (component samples, output coordinates; inside the output
    // plane) of component c, quantized with `quant`.
    bool Fill(int c, int64_t ox, int64_t oy, const QuantTable& quant, JCOEF* out) {
        const Extent plane = m_layout.Plane(c);
        const Rect from = SourceRect(m_turn, plane, {ox, oy, 8, 8});
        if (m_aligned[c]) {
            const JCOEF* in = nullptr;
            const QuantTable* q = nullptr;
            if (!Stored(c, from.x / 8, from.y / 8, &in, &q)) return false;
            for (int k = 0; k < 64; ++k) {
                const int f = m_move.from[size_t(k)];
                int value = m_move.sign[size_t(k)] * in[f];
                // Blocks coded with another table than the chunk's are quantized again.
                if ((*q)[size_t(f)] != quant[size_t(k)])
                    value = int(std::lround(double(value) * (*q)[size_t(f)] / std::max<int>(1, quant[size_t(k)])));
                out[k] = JCOEF(value);
            }
            return true;
        }
        // Moved by less than a block: worked out from the samples of the stored blocks it
        // covers (the plane's edge repeated where it runs past it).
        const Walk w = MakeWalk(m_turn, plane);
        Samples8x8 samples{};
        int64_t cachedX[4], cachedY[4];
        Samples8x8 cached[4];
        int count = 0;
        for (int v = 0; v < 8; ++v) {
            for (int u = 0; u < 8; ++u) {
                const int64_t x = std::clamp<int64_t>(w.x0 + (ox + u) * w.xByX + (oy + v) * w.xByY, 0, plane.width - 1);
                const int64_t y = std::clamp<int64_t>(w.y0 + (ox + u) * w.yByX + (oy + v) * w.yByY, 0, plane.height - 1);
                const int64_t bx = x / 8, by = y / 8;
                int slot = 0;
                while (slot < count && (cachedX[slot] != bx || cachedY[slot] != by)) ++slot;
                if (slot == count) {
                    const JCOEF* in = nullptr;
                    const QuantTable* q = nullptr;
                    if (!Stored(c, bx, by, &in, &q)) return false;
                    cached[slot] = InverseDct(in, q->data());
                    cachedX[slot] = bx, cachedY[slot] = by;
                    ++count;
                }
                samples[size_t(v * 8 + u)] = cached[slot][size_t((y % 8) * 8 + x % 8)];
            }
        }
        ForwardDct(samples, quant.data(), out);
        return true;
    }

private:
    bool Stored(int c, int64_t bx, int64_t by, const JCOEF** block, const QuantTable** quant) {
        const int64_t across = m_layout.CellBlocksAcross(c), down = m_layout.CellBlocksDown(c);
        const Cell* cell = m_cells.Get(uint64_t(by / down), uint64_t(bx / across));
        if (!cell) return false;
        *block = *cell->At(c, bx % across, by % down);
        *quant = &cell->quant[c];
        return true;
    }

    const Layout& m_layout;
    Turn m_turn;
    Cells& m_cells;
    CoefficientMove m_move;
    bool m_aligned[MAX_COMPONENTS] = {};
};

// Whether every AC and DC symbol has a code, as in the standard tables: then any block can
// be coded with them.
bool Complete(const JpegSetup& s) {
    for (int c = 0; c < s.components; ++c) {
        const HuffmanTable& dc = s.dc[s.component[c].dcSlot];
        const HuffmanTable& ac = s.ac[s.component[c].acSlot];
        int dcCount = 0, acCount = 0;
        for (int k = 1; k <= 16; ++k) dcCount += dc.bits[k], acCount += ac.bits[k];
        if (!s.hasDc[s.component[c].dcSlot] || !s.hasAc[s.component[c].acSlot] || dcCount < 12 || acCount < 162)
            return false;
    }
    return true;
}

}  // namespace

JpegTurnResult TurnJpegPage(PageWork& work, const Turn& turn, bool bake, PageTags& tags,
                            const std::function<bool()>& reselect) {
    const TiffFacts& page = work.facts;
    TIFF* in = work.in;
    if (page.planar != PLANARCONFIG_CONTIG) return JpegTurnResult::NotHere;
    const auto expected = page.ExpectedChunks();
    if (!expected || *expected != page.chunks) return JpegTurnResult::NotHere;
    for (uint32_t i = 0; i < page.chunks; ++i) {
        int failed = 0;
        if (TIFFGetStrileByteCountWithErr(in, i, &failed) == 0 || failed) return JpegTurnResult::NotHere;
    }
    std::vector<uint8_t> tables;
    {
        uint32_t count = 0;
        const uint8_t* data = nullptr;
        if (TIFFGetField(in, TIFFTAG_JPEGTABLES, &count, &data) && data && count) tables.assign(data, data + count);
    }

    // The first strip or tile tells the page's layout.
    Layout layout;
    layout.page = {page.width, page.height};
    {
        int failed = 0;
        const uint64_t bytes = TIFFGetStrileByteCountWithErr(in, 0, &failed);
        std::vector<uint8_t> raw(static_cast<size_t>(bytes));
        const tmsize_t read = page.tiled ? TIFFReadRawTile(in, 0, raw.data(), tmsize_t(bytes))
                                         : TIFFReadRawStrip(in, 0, raw.data(), tmsize_t(bytes));
        JpegDecoder decoder;
        if (read != tmsize_t(bytes) || (!tables.empty() && !decoder.LoadTables(tables.data(), tables.size())) ||
            !decoder.Read(raw.data(), raw.size()))
            return JpegTurnResult::NotHere;
        layout.setup = decoder.Setup();
    }
    const JpegSetup& setup = layout.setup;
    if (setup.components != page.samplesPerPixel || setup.components > 4) return JpegTurnResult::NotHere;
    layout.maxH = setup.MaxH();
    layout.maxV = setup.MaxV();
    if (page.photometric == PHOTOMETRIC_YCBCR &&
        (setup.components != 3 || setup.component[0].h != page.subsampling[0] || setup.component[0].v != page.subsampling[1] ||
         setup.component[1].h != 1 || setup.component[1].v != 1 || setup.component[2].h != 1 || setup.component[2].v != 1))
        return JpegTurnResult::NotHere;
    layout.cellWidth = page.tiled ? page.tileWidth : page.width;
    layout.cellHeight = page.tiled ? page.tileLength : page.ChunkHeight();
    // Strips of whole MCUs (the last one aside) and tiles of whole blocks in every component.
    if (!layout.Whole(page.tiled ? page.tileWidth : uint32_t(layout.maxH * 8), layout.cellHeight) &&
        !(page.chunks == 1 && !page.tiled))
        return JpegTurnResult::NotHere;

    QString why;
    auto planned = PlanTurn(page, turn, bake, Output::Path::Coefficients, false, uint64_t(work.budget.Limit() / 8), &why);
    if (!planned) return JpegTurnResult::NotHere;
    Output& o = *planned;
    JpegSetup outSetup = TurnedSetup(setup, turn);
    // Components that must move by less than a block are quantized again: with the finest
    // of the page's own tables, so that they lose as little as the page allows, and with
    // Huffman tables made for each strip or tile, which pays for the finer steps.
    bool exact = true;
    for (int c = 0; c < setup.components; ++c) exact = exact && BlocksAlign(turn, layout.Plane(c));
    if (!exact) {
        int finest = outSetup.component[0].quantSlot;
        uint64_t least = ~uint64_t(0);
        for (int i = 0; i < NUM_QUANT_TBLS; ++i) {
            if (!outSetup.hasQuant[i]) continue;
            uint64_t sum = 0;
            for (const uint16_t q : outSetup.quant[i]) sum += q;
            if (sum < least) least = sum, finest = i;
        }
        for (int c = 0; c < outSetup.components; ++c)
            if (!BlocksAlign(turn, layout.Plane(c))) outSetup.component[c].quantSlot = finest;
    }
    const int outMaxV = outSetup.MaxV(), outMaxH = outSetup.MaxH();
    if (o.tiled) {
        Layout turned = layout;
        turned.setup = outSetup;
        turned.maxH = outMaxH, turned.maxV = outMaxV;
        if (!turned.Whole(o.tileWidth, o.tileLength)) return JpegTurnResult::NotHere;
    } else if (o.rowsPerStrip < o.height) {
        o.rowsPerStrip = uint32_t(std::min<uint64_t>(*RoundUp(o.rowsPerStrip, uint64_t(outMaxV) * 8), o.height));
    }

    // Where the blocks come from: a strip of one cell would be the whole page's width, so
    // pages too large for memory are cut into narrower cells and spilled.
    std::unique_ptr<Cells> cells;
    if (page.tiled) {
        cells = std::make_unique<TileCells>(work, layout, tables);
        if (!cells->Get(0, 0)) {
            // Nothing is written yet.
            work.spoiled = false;
            return cells->Unusual() ? JpegTurnResult::NotHere : JpegTurnResult::Failed;
        }
    } else {
        const uint64_t budget = uint64_t(work.budget.Limit());
        const uint64_t pageBytes = layout.CellBytes() * layout.CellsDown();
        std::unique_ptr<SpillFile> file;
        if (pageBytes > budget / 2) {
            // Cells as narrow as keeps a column of them down the page within a quarter of
            // the budget, in whole MCUs.
            const uint64_t mcu = uint64_t(layout.maxH) * 8;
            const uint64_t perPixelColumn = std::max<uint64_t>(1, pageBytes / page.width);
            const uint64_t width = std::clamp<uint64_t>((budget / 4) / perPixelColumn / mcu * mcu, mcu, 512);
            layout.cellWidth = uint32_t(std::min<uint64_t>(width, page.width));
            file = SpillFile::Create(work.workFolder, &why);
            if (!file) {
                work.Refuse(why);
                return JpegTurnResult::Failed;
            }
        }
        auto strips = std::make_unique<StripCells>(work, layout, tables, std::move(file));
        if (!strips->Decode()) return strips->Unusual() ? JpegTurnResult::NotHere : JpegTurnResult::Failed;
        cells = std::move(strips);
    }

    // From here on the output is written.
    const bool ownHuffman = exact && Complete(setup);
    if (!tags.WriteMetadataDirectories(in, work.out, turn, reselect, &why) || !tags.WriteTags(in, work.out, page, o, &why)) {
        work.Break(why);
        return JpegTurnResult::Failed;
    }
    JpegEncoder encoder;
    std::vector<uint8_t> bytes;
    const JpegSetup* shared = nullptr;
    if (!tables.empty()) {
        if (!encoder.WriteTables(outSetup, &bytes) ||
            !TIFFSetField(work.out, TIFFTAG_JPEGTABLES, uint32_t(bytes.size()), bytes.data())) {
            work.Break(QStringLiteral("the JPEG tables cannot be written"));
            return JpegTurnResult::Failed;
        }
        shared = &outSetup;
    }
    const uint64_t perPlane = o.ChunksPerPlane();
    if ((o.tiled ? TIFFNumberOfTiles(work.out) : TIFFNumberOfStrips(work.out)) != perPlane) {
        work.Break(QStringLiteral("the page's strips or tiles do not match its size"));
        return JpegTurnResult::Failed;
    }
    BlockTurner turner(layout, turn, *cells);
    for (uint64_t i = 0; i < perPlane; ++i) {
        Rect area = o.Chunk(uint32_t(i));
        if (o.tiled) area.width = o.tileWidth, area.height = o.tileLength;
        // Tables of the cell the chunk starts in: those of the whole page, unless its
        // strips or tiles were coded with tables of their own.
        bool optimize = !ownHuffman;
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (!encoder.Begin(outSetup, uint32_t(area.width), uint32_t(area.height)) ||
                !work.budget.Take(encoder.BlockBytes())) {
                work.Break(QStringLiteral("a strip or tile cannot be coded: %1").arg(encoder.Error()));
                return JpegTurnResult::Failed;
            }
            bool ok = true;
            for (int c = 0; c < outSetup.components && ok; ++c) {
                const Extent plane = Turned(layout.Plane(c), turn);
                const int64_t x0 = area.x * outSetup.component[c].h / outMaxH;
                const int64_t y0 = area.y * outSetup.component[c].v / outMaxV;
                const QuantTable& quant = outSetup.quant[outSetup.component[c].quantSlot];
                JBLOCKARRAY rows = encoder.Blocks(c);
                for (uint32_t by = 0; by < encoder.BlocksDown(c) && ok; ++by) {
                    for (uint32_t bx = 0; bx < encoder.BlocksAcross(c) && ok; ++bx) {
                        const int64_t ox = x0 + bx * 8, oy = y0 + by * 8;
                        // Blocks past the page's edge (in its last tiles) are flat.
                        if (ox >= plane.width || oy >= plane.height) std::memset(rows[by][bx], 0, sizeof(Block));
                        else ok = turner.Fill(c, ox, oy, quant, rows[by][bx]);
                    }
                }
            }
            const bool coded = ok && encoder.Finish(shared, optimize, &bytes);
            work.budget.Give(encoder.BlockBytes());
            if (!ok) return JpegTurnResult::Failed;
            if (coded) break;
            if (!encoder.MissingCode() || optimize) {
                work.Break(QStringLiteral("a strip or tile cannot be coded: %1").arg(encoder.Error()));
                return JpegTurnResult::Failed;
            }
            // The page's Huffman tables lack a code the turned blocks need: this chunk gets
            // tables of its own.
            optimize = true;
        }
        const tmsize_t size = tmsize_t(bytes.size());
        const tmsize_t written = o.tiled ? TIFFWriteRawTile(work.out, uint32_t(i), bytes.data(), size)
                                         : TIFFWriteRawStrip(work.out, uint32_t(i), bytes.data(), size);
        if (written != size) {
            work.Break(QStringLiteral("%1 %2 cannot be written").arg(o.tiled ? "tile" : "strip").arg(i));
            return JpegTurnResult::Failed;
        }
    }
    return JpegTurnResult::Written;
}

}  // namespace nv::writer
