#include "SampleTurn.h"

#include "CheckedMath.h"

#include <algorithm>
#include <cstring>

namespace nv::writer {
namespace {

// JPEG codes the whole tile: an edge repeated into the padding keeps the step to black from
// ringing back into the picture.
void RepeatEdges(uint8_t* tile, uint64_t tileRow, uint32_t tileLength, const Rect& used, uint64_t pixelBits) {
    if (pixelBits % 8 != 0) return;
    const size_t pixel = size_t(pixelBits / 8), bytes = size_t(used.width) * pixel;
    for (int64_t r = 0; r < used.height; ++r) {
        uint8_t* row = tile + uint64_t(r) * tileRow;
        for (size_t at = bytes; at + pixel <= tileRow; at += pixel) std::memcpy(row + at, row + bytes - pixel, pixel);
    }
    for (uint32_t r = uint32_t(used.height); r < tileLength; ++r)
        std::memcpy(tile + r * tileRow, tile + (used.height - 1) * tileRow, size_t(tileRow));
}

}  // namespace

bool WriteTurnedSamples(PageWork& work, const Output& o, StoredSamples& samples) {
    TIFF* t = work.out;
    const SampleLayout layout = LayoutFor(work.facts, o);
    const uint64_t px = layout.pixelBits;
    const uint64_t perPlane = o.ChunksPerPlane();
    const uint64_t stride = *PackedBytes(o.width, px);
    const uint64_t chunkRow = o.tiled ? *PackedBytes(o.tileWidth, px) : stride;
    const uint64_t chunkRows = o.tiled ? o.tileLength : o.rowsPerStrip;
    if ((o.tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t)) != perPlane * layout.planes ||
        (o.tiled ? uint64_t(TIFFTileRowSize64(t)) != chunkRow || uint64_t(TIFFTileSize64(t)) != chunkRow * chunkRows
                 : uint64_t(TIFFScanlineSize64(t)) != stride))
        return work.Break(QStringLiteral("the page's strips or tiles do not match its samples"));
    BudgetBuffer chunk;
    if (!chunk.Allocate(work.budget, chunkRow * chunkRows))
        return work.Break(QStringLiteral("a strip or tile does not fit the memory budget"));

    // libtiff swaps 16-bit samples to the file's byte order before any codec sees them, but
    // the LogLuv codec reads them as native integers: swapping them first undoes that.
    const bool preSwap = o.compression == COMPRESSION_SGILOG && o.bps == 16 && TIFFIsByteSwapped(t);
    const Extent stored = layout.extent;
    for (uint32_t plane = 0; plane < layout.planes; ++plane) {
        for (uint64_t i = 0; i < perPlane; ++i) {
            const Rect area = o.Chunk(uint32_t(i));
            Rect from = SourceRect(o.turn, stored, area);
            // Views start on a byte at any depth.
            from.width += from.x % 8;
            from.x -= from.x % 8;
            const auto view = samples.View(plane, from);
            if (!view) return false;
            // Pixels below a byte are or-ed in; a chunk at the page's edge has padding.
            if (px % 8 != 0 || area.width * int64_t(px / 8) != int64_t(chunkRow) || (o.tiled && uint64_t(area.height) < chunkRows))
                std::memset(chunk.data(), 0, size_t(chunk.size()));
            MoveSamples(*view, {chunk.data(), chunkRow, area}, o.turn, stored, px);
            const uint64_t bytes = o.tiled ? chunkRow * chunkRows : stride * uint64_t(area.height);
            if (o.tiled && o.compression == COMPRESSION_JPEG) RepeatEdges(chunk.data(), chunkRow, o.tileLength, area, px);
            if (preSwap) TIFFSwabArrayOfShort(reinterpret_cast<uint16_t*>(chunk.data()), tmsize_t(bytes / 2));
            const uint32_t index = uint32_t(plane * perPlane + i);
            // libtiff may change the samples in place (byte swapping, prediction): each chunk
            // is put together again before it is written.
            const tmsize_t written = o.tiled ? TIFFWriteEncodedTile(t, index, chunk.data(), tmsize_t(bytes))
                                             : TIFFWriteEncodedStrip(t, index, chunk.data(), tmsize_t(bytes));
            if (written != tmsize_t(bytes))
                return work.Break(QStringLiteral("%1 %2 cannot be written").arg(o.tiled ? "tile" : "strip").arg(index));
        }
    }
    return true;
}

}  // namespace nv::writer
