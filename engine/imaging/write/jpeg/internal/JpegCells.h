#pragma once

// Where the DCT blocks of a JPEG page come from while it is turned: its strips or tiles cut
// the page's component planes into cells of whole blocks, each cell read once with libjpeg
// and kept within the budget.

#include "CheckedMath.h"
#include "JpegCodec.h"
#include "TurnMath.h"
#include "WriterParts.h"

#include <memory>
#include <vector>

namespace nv::writer {

inline constexpr int64_t kBlockBytes = int64_t(sizeof(Block));

// How the blocks of a page's components lie: each component is a plane of samples (the
// chroma of subsampled YCbCr smaller than the page), cut into 8 x 8 blocks; the page's
// strips or tiles cut the planes into cells of whole blocks.
struct Layout {
    JpegSetup setup;                         // of the page's streams
    Extent page;                             // pixels
    uint32_t cellWidth = 0, cellHeight = 0;  // pixels: a tile, or a strip (or part of one)
    int maxH = 1, maxV = 1;

    int Components() const { return setup.components; }
    // A component's plane in samples, and a span of pixels in its samples.
    Extent Plane(int c) const {
        return {int64_t(CeilDiv(uint64_t(page.width) * setup.component[c].h, maxH)),
                int64_t(CeilDiv(uint64_t(page.height) * setup.component[c].v, maxV))};
    }
    int64_t Across(int c, int64_t pixels) const {
        return int64_t(CeilDiv(uint64_t(pixels) * setup.component[c].h, maxH));
    }
    int64_t Down(int c, int64_t pixels) const {
        return int64_t(CeilDiv(uint64_t(pixels) * setup.component[c].v, maxV));
    }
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
    BudgetBuffer bytes;                   // its own, unless it lies in a buffer shared by many cells
    uint8_t* base = nullptr;              // where its blocks lie
    int64_t offset[MAX_COMPONENTS] = {};  // in blocks
    int64_t across[MAX_COMPONENTS] = {};
    QuantTable quant[MAX_COMPONENTS] = {};

    Block* Blocks(int c) { return reinterpret_cast<Block*>(base) + offset[c]; }
    const Block* At(int c, int64_t bx, int64_t by) const {
        return reinterpret_cast<const Block*>(base) + offset[c] + by * across[c] + bx;
    }
    // Lays the components out; the bytes their blocks take.
    uint64_t Lay(const Layout& layout) {
        int64_t blocks = 0;
        for (int c = 0; c < layout.Components(); ++c) {
            offset[c] = blocks;
            across[c] = layout.CellBlocksAcross(c);
            blocks += across[c] * layout.CellBlocksDown(c);
        }
        return uint64_t(blocks * kBlockBytes);
    }
    bool Allocate(SampleBudget& budget, const Layout& layout) {
        if (!bytes.Allocate(budget, Lay(layout))) return false;
        base = bytes.data();
        return true;
    }
};

class Cells {
public:
    virtual ~Cells() = default;
    // Null and work.problem (a failure while writing) when the cell cannot be had.
    virtual const Cell* Get(uint64_t row, uint64_t column) = 0;
    // Whether Get may be called from several threads at once: the cells are all in memory
    // and read only.
    virtual bool Shared() const { return false; }
};

// A tiled page's cells, each tile read when first asked for. Null, with nothing written,
// when the first tile cannot be read; *unusual when it is laid out unlike the page.
std::unique_ptr<Cells> TileCells(PageWork& work, const Layout& layout, const std::vector<uint8_t>& tables,
                                 bool* unusual);

// A striped page's cells, every strip read now, before anything is written: in memory when
// they fit half the budget, else cut narrower (layout's cell width changes) and spilled to
// the work folder. Null and work.problem when they cannot be; *unusual when a strip is laid
// out unlike the first.
std::unique_ptr<Cells> StripCells(PageWork& work, Layout& layout, const std::vector<uint8_t>& tables, bool* unusual);

}  // namespace nv::writer
