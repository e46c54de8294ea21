#include "JpegCells.h"

#include "OrderedWork.h"
#include "SpillFile.h"

#include <algorithm>
#include <cstring>
#include <list>
#include <mutex>
#include <unordered_map>

namespace nv::writer {
namespace {

QString MiB(uint64_t bytes) { return QString::number(double(bytes) / double(1 << 20), 'f', 1); }

// What one thread needs to decode strips or tiles.
struct ChunkReader {
    JpegDecoder decoder;
    bool tablesLoaded = false;
    std::vector<uint8_t> raw;
};

// What reading cells from strips and from tiles share. Strips are decoded on several
// threads: what is shared among them is guarded by m_mutex.
class ChunkCells : public Cells {
public:
    ChunkCells(PageWork& work, const Layout& layout, const std::vector<uint8_t>& tables)
        : m_work(work), m_layout(layout), m_tables(tables) {}

    // A strip or tile was laid out unlike the first: the page is for the sample turn.
    bool Unusual() const { return m_unusual; }

protected:
    // Reads strip or tile `chunk` into the reader's decoder and checks it has the page's
    // layout; false and *why when it cannot, *unusual when it is laid out otherwise.
    bool ReadChunk(ChunkReader& r, uint32_t chunk, uint32_t width, uint32_t height, QString* why, bool* unusual) {
        const auto fail = [why](const QString& reason) {
            *why = reason;
            return false;
        };
        {
            // One libtiff handle: one reader at a time.
            const std::lock_guard lock(m_mutex);
            int failed = 0;
            const uint64_t bytes = TIFFGetStrileByteCountWithErr(m_work.in, chunk, &failed);
            if (failed || bytes == 0) return fail(QStringLiteral("strip or tile %1 has no data").arg(chunk));
            r.raw.resize(size_t(bytes));
            const tmsize_t read = m_work.facts.tiled
                                      ? TIFFReadRawTile(m_work.in, chunk, r.raw.data(), tmsize_t(bytes))
                                      : TIFFReadRawStrip(m_work.in, chunk, r.raw.data(), tmsize_t(bytes));
            if (read != tmsize_t(bytes)) return fail(QStringLiteral("strip or tile %1 cannot be read").arg(chunk));
        }
        if (!r.tablesLoaded && !m_tables.empty()) {
            if (!r.decoder.LoadTables(m_tables.data(), m_tables.size()))
                return fail(QStringLiteral("the JPEG tables cannot be read: %1").arg(r.decoder.Error()));
            r.tablesLoaded = true;
        }
        if (!r.decoder.Read(r.raw.data(), r.raw.size()))
            return fail(QStringLiteral("strip or tile %1 cannot be decoded: %2").arg(chunk).arg(r.decoder.Error()));
        const JpegSetup s = r.decoder.Setup();
        // A last strip coded as tall as the others is read as libtiff reads it.
        bool same = r.decoder.Width() == width &&
                    (r.decoder.Height() == height || (!m_work.facts.tiled && r.decoder.Height() > height)) &&
                    s.components == m_layout.Components();
        for (int c = 0; same && c < s.components; ++c)
            same =
                s.component[c].h == m_layout.setup.component[c].h && s.component[c].v == m_layout.setup.component[c].v;
        if (!same) {
            *unusual = true;
            return fail(QStringLiteral("strip or tile %1 is laid out unlike the page").arg(chunk));
        }
        return true;
    }

    // Copies the decoded chunk's blocks of cell columns [first, first + count) into cells.
    bool CopyInto(ChunkReader& r, Cell* cells, uint64_t first, uint64_t count, QString* why) {
        for (int c = 0; c < m_layout.Components(); ++c) {
            const int64_t down = std::min<int64_t>(m_layout.CellBlocksDown(c), r.decoder.BlocksDown(c));
            for (uint64_t i = 0; i < count; ++i) {
                const int64_t x0 = int64_t(first + i) * m_layout.CellBlocksAcross(c);
                const int64_t across =
                    std::min<int64_t>(m_layout.CellBlocksAcross(c), int64_t(r.decoder.BlocksAcross(c)) - x0);
                cells[i].quant[c] = r.decoder.Quant(c);
                // Blocks of a cell past the page's last strip or column stay flat.
                if (across < m_layout.CellBlocksAcross(c) || down < m_layout.CellBlocksDown(c))
                    std::memset(cells[i].Blocks(c), 0,
                                size_t(m_layout.CellBlocksAcross(c) * m_layout.CellBlocksDown(c) * kBlockBytes));
                if (across > 0 && down > 0 &&
                    !r.decoder.Copy(c, 0, uint32_t(down), uint32_t(x0), uint32_t(across), cells[i].Blocks(c),
                                    size_t(cells[i].across[c]))) {
                    *why = QStringLiteral("the JPEG blocks cannot be read: %1").arg(r.decoder.Error());
                    return false;
                }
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

    PageWork& m_work;
    const Layout& m_layout;
    const std::vector<uint8_t>& m_tables;
    std::mutex m_mutex;
    bool m_unusual = false;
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
class TileCellSource final : public ChunkCells {
public:
    TileCellSource(PageWork& work, const Layout& layout, const std::vector<uint8_t>& tables)
        : ChunkCells(work, layout, tables),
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
        QString why;
        const bool ok = ReadChunk(m_reader, uint32_t(key), m_layout.cellWidth, m_layout.cellHeight, &why, &m_unusual) &&
                        CopyInto(m_reader, cell, 0, 1, &why);
        m_work.budget.Give(held);
        if (!ok) {
            m_cache.Drop(key);
            m_work.Break(why);
            return nullptr;
        }
        return cell;
    }

private:
    ChunkReader m_reader;
    CellCache m_cache;
};

// A striped page: every strip decoded once, before anything is written, into cells of a
// strip's height, kept in memory when they fit and in a spill file otherwise.
class StripCellSource final : public ChunkCells {
public:
    StripCellSource(PageWork& work, const Layout& layout, const std::vector<uint8_t>& tables,
                    std::unique_ptr<SpillFile> file)
        : ChunkCells(work, layout, tables),
          m_file(std::move(file)),
          m_cache(work.budget, uint64_t(work.budget.Limit() / 2), layout.CellBytes()) {}

    // Decodes every strip: on several threads when the cells are kept in memory, each
    // strip's into cells of its own.
    bool Decode() {
        const TiffFacts& page = m_work.facts;
        const uint32_t rows = page.ChunkHeight();
        const uint64_t across = m_layout.CellsAcross();
        std::vector<Cell> band(m_file ? size_t(across) : 0);
        if (!m_file) {
            // The cells in one buffer, which can be mapped in huge pages.
            m_all.resize(size_t(across * page.chunks));
            const uint64_t cellBytes = Cell().Lay(m_layout);
            if (!m_arena.Allocate(m_work.budget, cellBytes * m_all.size()))
                return m_work.Refuse(QStringLiteral("the page's coefficients do not fit the memory budget"));
            for (size_t i = 0; i < m_all.size(); ++i) {
                m_all[i].Lay(m_layout);
                m_all[i].base = m_arena.data() + i * cellBytes;
            }
        }
        const int threads = m_file ? 1 : WriterThreads();
        std::vector<std::unique_ptr<ChunkReader>> readers;
        readers.reserve(size_t(threads));
        for (int w = 0; w < threads; ++w) readers.push_back(std::make_unique<ChunkReader>());
        QString failure;
        bool unusual = false;
        const auto make = [&](uint64_t strip, int worker) {
            const uint32_t height = std::min<uint32_t>(rows, page.height - uint32_t(strip) * rows);
            const uint64_t held = ChunkBytes(page.width, height);
            QString why;
            bool odd = false;
            bool taken = false;
            {
                const std::lock_guard lock(m_mutex);
                taken = m_work.budget.Take(held);
            }
            bool ok = taken;
            if (!taken) {
                why = QStringLiteral("a strip's %1 MiB of coefficients do not fit the memory budget").arg(MiB(held));
            } else {
                ok = ReadChunk(*readers[size_t(worker)], uint32_t(strip), page.width, height, &why, &odd);
                for (uint64_t i = 0; i < across && ok; ++i) {
                    Cell& cell = m_file ? band[size_t(i)] : m_all[size_t(strip * across + i)];
                    if (!cell.base && !cell.Allocate(m_work.budget, m_layout)) {
                        why = QStringLiteral("the page's coefficients do not fit the memory budget");
                        ok = false;
                        break;
                    }
                    ok = CopyInto(*readers[size_t(worker)], &cell, i, 1, &why);
                }
            }
            const std::lock_guard lock(m_mutex);
            if (taken) m_work.budget.Give(held);
            if (!ok && failure.isEmpty()) failure = why, unusual = odd;
            return ok;
        };
        const auto store = [&](uint64_t strip) {
            for (uint64_t i = 0; m_file && i < across; ++i)
                if (!Store(strip * across + i, band[size_t(i)])) {
                    failure = QStringLiteral("the work file cannot be written");
                    return false;
                }
            return true;
        };
        if (MakeInOrder(page.chunks, threads, 2 * threads, make, store)) return true;
        m_unusual = unusual;
        return m_work.Refuse(failure);
    }

    const Cell* Get(uint64_t row, uint64_t column) override {
        const uint64_t key = row * m_layout.CellsAcross() + column;
        if (!m_file) return key < m_all.size() ? &m_all[size_t(key)] : nullptr;  // as Shared() says
        if (Cell* hit = m_cache.Find(key)) return hit;
        Cell* cell = m_cache.Add(key);
        if (!cell->Allocate(m_work.budget, m_layout) || !Load(key, *cell)) {
            m_cache.Drop(key);
            m_work.Break(QStringLiteral("the work file cannot be read"));
            return nullptr;
        }
        return cell;
    }

    bool Shared() const override { return !m_file; }

protected:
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
    BudgetBuffer m_arena;     // of m_all
    std::vector<Cell> m_all;  // when they fit in memory
};

}  // namespace

std::unique_ptr<Cells> TileCells(PageWork& work, const Layout& layout, const std::vector<uint8_t>& tables,
                                 bool* unusual) {
    auto cells = std::make_unique<TileCellSource>(work, layout, tables);
    if (cells->Get(0, 0)) return cells;
    // Nothing is written yet.
    work.spoiled = false;
    *unusual = cells->Unusual();
    return nullptr;
}

std::unique_ptr<Cells> StripCells(PageWork& work, Layout& layout, const std::vector<uint8_t>& tables, bool* unusual) {
    const TiffFacts& page = work.facts;
    const uint64_t budget = uint64_t(work.budget.Limit());
    const uint64_t pageBytes = layout.CellBytes() * layout.CellsDown();
    std::unique_ptr<SpillFile> file;
    if (pageBytes > budget / 2) {
        // A cell a strip wide would be the whole page's width: cells as narrow as keeps a
        // column of them down the page within a quarter of the budget, in whole MCUs.
        const uint64_t mcu = uint64_t(layout.maxH) * 8;
        const uint64_t perPixelColumn = std::max<uint64_t>(1, pageBytes / page.width);
        const uint64_t width = std::clamp<uint64_t>((budget / 4) / perPixelColumn / mcu * mcu, mcu, 512);
        layout.cellWidth = uint32_t(std::min<uint64_t>(width, page.width));
        QString why;
        file = SpillFile::Create(work.workFolder, &why);
        if (!file) {
            work.Refuse(why);
            return nullptr;
        }
    }
    auto cells = std::make_unique<StripCellSource>(work, layout, tables, std::move(file));
    if (cells->Decode()) return cells;
    *unusual = cells->Unusual();
    return nullptr;
}

}  // namespace nv::writer
