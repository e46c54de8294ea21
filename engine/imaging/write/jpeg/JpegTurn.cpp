#include "JpegTurn.h"

#include "CheckedMath.h"
#include "CodecPolicy.h"
#include "Dct.h"
#include "JpegCells.h"
#include "JpegCodec.h"
#include "JpegHuffman.h"
#include "OrderedWork.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <mutex>

namespace nv::writer {
namespace {

// ---- Putting the turned blocks together ----------------------------------------------------

JpegSetup TurnedSetup(const JpegSetup& from, const Turn& turn) {
    JpegSetup to = from;
    if (!turn.Swaps()) return to;
    for (int c = 0; c < to.components; ++c) std::swap(to.component[c].h, to.component[c].v);
    for (int i = 0; i < NUM_QUANT_TBLS; ++i)
        for (int v = 0; v < 8; ++v)
            for (int u = 0; u < 8; ++u)
                to.quant[i][size_t(v) * 8 + size_t(u)] = from.quant[i][size_t(u) * 8 + size_t(v)];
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
            if (SameSteps(c, *q, quant)) {
                MoveCoefficients(m_move, in, out);
                return true;
            }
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
        // Moved by less than a block: worked out from the frequencies of the stored blocks
        // it covers (at most two by two; the plane's edge repeated where it runs past it).
        Span spans[2];  // across, down
        int64_t first[2] = {};
        const int64_t start[2] = {from.x, from.y}, extent[2] = {plane.width, plane.height};
        for (int axis = 0; axis < 2; ++axis) {
            first[axis] = std::clamp<int64_t>(start[axis], 0, extent[axis] - 1) / 8;
            for (int i = 0; i < 8; ++i) {
                const int64_t at = std::clamp<int64_t>(start[axis] + i, 0, extent[axis] - 1);
                spans[axis].block[size_t(i)] = uint8_t(at / 8 - first[axis]);
                spans[axis].index[size_t(i)] = uint8_t(at % 8);
            }
        }
        const SpanTransform* horizontal = spans[0].IsWholeBlock() ? nullptr : Transform(spans[0]);
        const SpanTransform* vertical = spans[1].IsWholeBlock() ? nullptr : Transform(spans[1]);
        const Frequencies8x8* blocks[2][2] = {};
        for (int i = 0; i < (vertical ? 2 : 1); ++i)
            for (int j = 0; j < (horizontal ? 2 : 1); ++j) {
                // A block the span takes nothing of may lie past the plane.
                const bool used = std::find(spans[1].block.begin(), spans[1].block.end(), i) != spans[1].block.end() &&
                                  std::find(spans[0].block.begin(), spans[0].block.end(), j) != spans[0].block.end();
                if (used && !(blocks[i][j] = Dequantized(c, first[0] + j, first[1] + i))) return false;
            }
        const Frequencies8x8 f = ShiftedBlock(blocks, vertical, horizontal);
        Frequencies8x8 moved;
        for (size_t k = 0; k < 64; ++k) moved[k] = float(m_move.sign[k]) * f[m_move.from[k]];
        Quantize(moved, quant.data(), out);
        return true;
    }

private:
    bool Stored(int c, int64_t bx, int64_t by, const JCOEF** block, const QuantTable** quant) {
        // Blocks come a cell at a time: the cell last asked for is the one most used, and
        // the most recently used stays in the cache.
        if (!m_last || bx < m_x0[c] || by < m_y0[c] || bx >= m_x0[c] + m_layout.CellBlocksAcross(c) ||
            by >= m_y0[c] + m_layout.CellBlocksDown(c)) {
            const uint64_t row = uint64_t(by / m_layout.CellBlocksDown(c));
            const uint64_t column = uint64_t(bx / m_layout.CellBlocksAcross(c));
            m_last = m_cells.Get(row, column);
            for (int i = 0; i < m_layout.Components(); ++i) {
                m_x0[i] = int64_t(column) * m_layout.CellBlocksAcross(i);
                m_y0[i] = int64_t(row) * m_layout.CellBlocksDown(i);
                m_steps[i] = Steps::Unknown;
            }
        }
        const Cell* cell = m_last;
        if (!cell) return false;
        *block = *cell->At(c, bx - m_x0[c], by - m_y0[c]);
        *quant = &cell->quant[c];
        return true;
    }

    // Whether component c's blocks of the last cell, coded with `from`, keep their values
    // under `to` once moved: the usual case, told once a cell.
    bool SameSteps(int c, const QuantTable& from, const QuantTable& to) {
        if (m_steps[c] == Steps::Unknown) {
            bool same = true;
            for (size_t k = 0; k < 64 && same; ++k) same = from[m_move.from[k]] == to[k];
            m_steps[c] = same ? Steps::Same : Steps::Other;
        }
        return m_steps[c] == Steps::Same;
    }

    // The dequantized frequencies of a stored block, kept for the next output blocks, which
    // cover it too.
    const Frequencies8x8* Dequantized(int c, int64_t bx, int64_t by) {
        for (const Kept& k : m_kept)
            if (k.valid && k.c == c && k.bx == bx && k.by == by) return &k.frequencies;
        const JCOEF* in = nullptr;
        const QuantTable* q = nullptr;
        if (!Stored(c, bx, by, &in, &q)) return nullptr;
        // The oldest goes: one output block needs at most four, all younger.
        Kept& k = m_kept[m_nextKept];
        m_nextKept = (m_nextKept + 1) % m_kept.size();
        k.valid = true, k.c = c, k.bx = bx, k.by = by;
        for (size_t i = 0; i < 64; ++i) k.frequencies[i] = float(in[i]) * float((*q)[i]);
        return &k.frequencies;
    }

    // The few spans a turn meets (one inside the plane, a few at its edges), each made once.
    const SpanTransform* Transform(const Span& span) {
        const uint32_t key = span.Key();
        for (const auto& [k, transform] : m_transforms)
            if (k == key) return transform.get();
        m_transforms.emplace_back(key, std::make_unique<SpanTransform>(MakeSpanTransform(span)));
        return m_transforms.back().second.get();
    }

    struct Kept {
        bool valid = false;
        int c = 0;
        int64_t bx = 0, by = 0;
        Frequencies8x8 frequencies{};
    };
    std::array<Kept, 8> m_kept{};
    size_t m_nextKept = 0;
    std::vector<std::pair<uint32_t, std::unique_ptr<SpanTransform>>> m_transforms;

    const Layout& m_layout;
    Turn m_turn;
    Cells& m_cells;
    CoefficientMove m_move;
    bool m_aligned[MAX_COMPONENTS] = {};
    const Cell* m_last = nullptr;
    int64_t m_x0[MAX_COMPONENTS] = {}, m_y0[MAX_COMPONENTS] = {};  // the last cell's first block
    enum class Steps : uint8_t { Unknown, Same, Other };
    Steps m_steps[MAX_COMPONENTS] = {};
};

// Blocks counted for each step between the strips or tiles a page's Huffman tables are made
// from.
constexpr uint64_t kSampleBlocks = 32768;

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
    // Every strip or tile has data, all of it inside the file: what one claims is read at once.
    const uint64_t fileSize = uint64_t(TIFFGetSizeProc(in)(TIFFClientdata(in)));
    for (uint32_t i = 0; i < page.chunks; ++i) {
        int failed = 0;
        const uint64_t bytes = TIFFGetStrileByteCountWithErr(in, i, &failed);
        const uint64_t offset = failed ? 0 : TIFFGetStrileOffsetWithErr(in, i, &failed);
        if (failed || bytes == 0 || offset > fileSize || bytes > fileSize - offset) return JpegTurnResult::NotHere;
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
        (setup.components != 3 || setup.component[0].h != page.subsampling[0] ||
         setup.component[0].v != page.subsampling[1] || setup.component[1].h != 1 || setup.component[1].v != 1 ||
         setup.component[2].h != 1 || setup.component[2].v != 1))
        return JpegTurnResult::NotHere;
    layout.cellWidth = page.tiled ? page.tileWidth : page.width;
    layout.cellHeight = page.tiled ? page.tileLength : page.ChunkHeight();
    // Strips of whole MCUs (the last one aside) and tiles of whole blocks in every component.
    if (!layout.Whole(page.tiled ? page.tileWidth : uint32_t(layout.maxH * 8), layout.cellHeight) &&
        !(page.chunks == 1 && !page.tiled))
        return JpegTurnResult::NotHere;

    QString why;
    auto planned =
        PlanTurn(page, turn, bake, Output::Path::Coefficients, false, uint64_t(work.budget.Limit() / 8), &why);
    if (!planned) return JpegTurnResult::NotHere;
    Output& o = *planned;
    JpegSetup outSetup = TurnedSetup(setup, turn);
    // Components that must move by less than a block are quantized again: with the finest
    // of the page's own tables, so that they lose as little as the page allows, and with
    // Huffman tables made for the page, which pays for the finer steps.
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

    // Where the blocks come from.
    bool unusual = false;
    const std::unique_ptr<Cells> cells =
        page.tiled ? TileCells(work, layout, tables, &unusual) : StripCells(work, layout, tables, &unusual);
    if (!cells) return unusual ? JpegTurnResult::NotHere : JpegTurnResult::Failed;

    // Each strip or tile is a JPEG stream of its own: they are coded on several threads
    // where the blocks may be read from several at once, and written in turn.
    const uint64_t perPlane = o.ChunksPerPlane();
    struct Worker {
        Worker(const Layout& l, const Turn& t, Cells& c) : turner(l, t, c) {}
        JpegEncoder encoder;
        BlockTurner turner;
    };
    const int threads = cells->Shared() ? WriterThreads() : 1;
    std::vector<std::unique_ptr<Worker>> workers;
    workers.reserve(size_t(threads));
    for (int w = 0; w < threads; ++w) workers.push_back(std::make_unique<Worker>(layout, turn, *cells));
    const int ahead = 2 * threads;
    std::mutex mutex;  // guards the budget and failure
    QString failure;
    const auto fail = [&](const QString& reason) {
        const std::lock_guard lock(mutex);
        if (failure.isEmpty()) failure = reason;
        return false;
    };
    const auto release = [&](int w) {
        const std::lock_guard lock(mutex);
        work.budget.Give(workers[size_t(w)]->encoder.BlockBytes());
    };
    // Begins strip or tile i on worker w's encoder and fills its blocks; the encoder's bytes
    // are then taken from the budget until release(w).
    const auto fill = [&](uint64_t i, int w) {
        JpegEncoder& encoder = workers[size_t(w)]->encoder;
        BlockTurner& turner = workers[size_t(w)]->turner;
        Rect area = o.Chunk(uint32_t(i));
        if (o.tiled) area.width = o.tileWidth, area.height = o.tileLength;
        bool taken = encoder.Begin(outSetup, uint32_t(area.width), uint32_t(area.height));
        if (taken) {
            const std::lock_guard lock(mutex);
            taken = work.budget.Take(encoder.BlockBytes());
        }
        if (!taken) return fail(QStringLiteral("a strip or tile cannot be coded: %1").arg(encoder.Error()));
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
        if (!ok) release(w);  // the cells said why
        return ok;
    };

    // The page's own Huffman tables where they can code any block and every block is the
    // page's own moved. Otherwise (blocks quantized again with finer steps, or tables that
    // lack codes) tables made for the page from a sample of its strips or tiles, with a code
    // for every symbol: counting every block for tables of each strip's own would take a
    // pass as long as the coding, and without new tables a photo turned to the right grows
    // by 8 %.
    if (!exact || !Complete(setup)) {
        // Every fourth at most; on small pages more, or all: a sample of few blocks leaves
        // most symbols to the codes every symbol gets, and those would crowd the tables.
        uint64_t blocks = 0;
        for (int c = 0; c < outSetup.components; ++c)
            blocks += CeilDiv(uint64_t(layout.Plane(c).width), 8) * CeilDiv(uint64_t(layout.Plane(c).height), 8);
        const uint64_t stride = std::clamp<uint64_t>(std::min(perPlane / 4, blocks / kSampleBlocks), 1, 4);
        std::vector<std::array<SymbolCounts, MAX_COMPONENTS>> counted(static_cast<size_t>(threads));
        const auto count = [&](uint64_t sample, int w) {
            if (!fill(sample * stride, w)) return false;
            const JpegEncoder& encoder = workers[size_t(w)]->encoder;
            for (int c = 0; c < outSetup.components; ++c) {
                int lastDc = 0;
                const JBLOCKARRAY rows = encoder.Blocks(c);
                for (uint32_t by = 0; by < encoder.BlocksDown(c); ++by)
                    for (uint32_t bx = 0; bx < encoder.BlocksAcross(c); ++bx)
                        counted[size_t(w)][size_t(c)].AddBlock(rows[by][bx], &lastDc);
            }
            release(w);
            return true;
        };
        if (!MakeInOrder(CeilDiv(perPlane, stride), threads, ahead, count, [](uint64_t) { return true; })) {
            // Nothing of the page is written yet.
            work.Refuse(failure.isEmpty() ? work.problem : failure);
            return JpegTurnResult::Failed;
        }
        for (int slot = 0; slot < NUM_HUFF_TBLS; ++slot) {
            SymbolCounts dc, ac;
            bool dcUsed = false, acUsed = false;
            for (int c = 0; c < outSetup.components; ++c)
                for (const auto& perWorker : counted) {
                    const SymbolCounts& n = perWorker[size_t(c)];
                    if (outSetup.component[c].dcSlot == slot) {
                        dcUsed = true;
                        for (size_t k = 0; k < n.dc.size(); ++k) dc.dc[k] += n.dc[k];
                    }
                    if (outSetup.component[c].acSlot == slot) {
                        acUsed = true;
                        for (size_t k = 0; k < n.ac.size(); ++k) ac.ac[k] += n.ac[k];
                    }
                }
            dc.AddEverySymbol();
            ac.AddEverySymbol();
            if (dcUsed) outSetup.dc[slot] = OptimalTable(dc.dc), outSetup.hasDc[slot] = true;
            if (acUsed) outSetup.ac[slot] = OptimalTable(ac.ac), outSetup.hasAc[slot] = true;
        }
    }

    // From here on the output is written.
    if (!tags.WriteMetadataDirectories(in, work.out, turn, reselect, &why) ||
        !tags.WriteTags(in, work.out, page, o, &why)) {
        work.Break(why);
        return JpegTurnResult::Failed;
    }
    const JpegSetup* shared = nullptr;
    if (!tables.empty()) {
        std::vector<uint8_t> bytes;
        if (!JpegEncoder().WriteTables(outSetup, &bytes) ||
            !TIFFSetField(work.out, TIFFTAG_JPEGTABLES, uint32_t(bytes.size()), bytes.data())) {
            work.Break(QStringLiteral("the JPEG tables cannot be written"));
            return JpegTurnResult::Failed;
        }
        shared = &outSetup;
    }
    if ((o.tiled ? TIFFNumberOfTiles(work.out) : TIFFNumberOfStrips(work.out)) != perPlane) {
        work.Break(QStringLiteral("the page's strips or tiles do not match its size"));
        return JpegTurnResult::Failed;
    }
    std::vector<std::vector<uint8_t>> coded(static_cast<size_t>(ahead));
    const auto make = [&](uint64_t i, int w) {
        JpegEncoder& encoder = workers[size_t(w)]->encoder;
        bool optimize = false;
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (!fill(i, w)) return false;
            const bool done = encoder.Finish(shared, optimize, &coded[size_t(i % uint64_t(ahead))]);
            release(w);
            if (done) return true;
            if (!encoder.MissingCode() || optimize)
                return fail(QStringLiteral("a strip or tile cannot be coded: %1").arg(encoder.Error()));
            // The tables lack a code the turned blocks need (a value beyond what 8-bit
            // samples make): this chunk gets tables of its own.
            optimize = true;
        }
        return true;
    };
    const auto use = [&](uint64_t i) {
        std::vector<uint8_t>& bytes = coded[size_t(i % uint64_t(ahead))];
        const tmsize_t size = tmsize_t(bytes.size());
        const tmsize_t written = o.tiled ? TIFFWriteRawTile(work.out, uint32_t(i), bytes.data(), size)
                                         : TIFFWriteRawStrip(work.out, uint32_t(i), bytes.data(), size);
        if (written != size)
            return fail(QStringLiteral("%1 %2 cannot be written").arg(o.tiled ? "tile" : "strip").arg(i));
        return true;
    };
    if (!MakeInOrder(perPlane, threads, ahead, make, use)) {
        if (!failure.isEmpty()) work.Break(failure);
        return JpegTurnResult::Failed;
    }
    return JpegTurnResult::Written;
}

}  // namespace nv::writer
