#include "SampleTurn.h"

#include "BufferedTiff.h"
#include "CheckedMath.h"

#include <QFile>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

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

using BlankKey = std::tuple<uint8_t, int64_t, int64_t>;  // byte, width, height

// The bytes libtiff just wrote for a strip or tile, read from the file.
bool ReadBack(PageWork& work, uint32_t index, std::vector<uint8_t>* raw) {
    const uint64_t offset = TIFFGetStrileOffset(work.out, index), size = TIFFGetStrileByteCount(work.out, index);
    QFile file(work.outPath);
    if (!FlushBufferedTiff(work.out) || size == 0 || size > (uint64_t(1) << 24) || !file.open(QIODevice::ReadOnly) ||
        !file.seek(qint64(offset)))
        return false;
    raw->resize(size_t(size));
    return file.read(reinterpret_cast<char*>(raw->data()), qint64(size)) == qint64(size);
}

// libtiff (4.5) decodes one-dimensional fax rows into room for as many runs as the row's
// width rounded up to 32 pixels: a row of a multiple of 32 pixels that starts with a set bit
// and changes at every pixel has one run more, and is never read back.
bool UnreadableFaxRows(TIFF* t, const Output& o, uint64_t chunkWidth) {
    uint32_t options = 0;
    const bool oneDimension = o.compression == COMPRESSION_CCITTRLE || o.compression == COMPRESSION_CCITTRLEW ||
                              (o.compression == COMPRESSION_CCITTFAX3 &&
                               !(TIFFGetField(t, TIFFTAG_GROUP3OPTIONS, &options) && (options & GROUP3OPT_2DENCODING)));
    return oneDimension && o.PixelBits() == 1 && chunkWidth % 32 == 0;
}

std::optional<int64_t> AlternatingRow(const uint8_t* chunk, uint64_t rowBytes, int64_t rows) {
    for (int64_t r = 0; r < rows; ++r) {
        const uint8_t* row = chunk + uint64_t(r) * rowBytes;
        if (std::all_of(row, row + rowBytes, [](uint8_t b) { return b == 0xAA; })) return r;
    }
    return std::nullopt;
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

    std::map<BlankKey, std::vector<uint8_t>> coded;  // what blank chunks were coded as
    const bool checkFaxRows = UnreadableFaxRows(t, o, o.tiled ? o.tileWidth : o.width);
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
            if (px % 8 != 0 || area.width * int64_t(px / 8) != int64_t(chunkRow) ||
                (o.tiled && uint64_t(area.height) < chunkRows))
                std::memset(chunk.data(), 0, size_t(chunk.size()));
            const auto blank = MoveSamples(*view, {chunk.data(), chunkRow, area}, o.turn, stored, px);
            const uint64_t bytes = o.tiled ? chunkRow * chunkRows : stride * uint64_t(area.height);
            const uint32_t index = uint32_t(plane * perPlane + i);
            // A blank chunk codes as every other blank chunk of its size: its bytes are written
            // again as they are, which keeps a huge page declared with no data quick to turn.
            const BlankKey key{blank.value_or(0), area.width, area.height};
            if (blank) {
                if (const auto hit = coded.find(key); hit != coded.end()) {
                    const tmsize_t size = tmsize_t(hit->second.size());
                    if ((o.tiled ? TIFFWriteRawTile(t, index, hit->second.data(), size)
                                 : TIFFWriteRawStrip(t, index, hit->second.data(), size)) != size)
                        return work.Break(
                            QStringLiteral("%1 %2 cannot be written").arg(o.tiled ? "tile" : "strip").arg(index));
                    continue;
                }
            }
            if (checkFaxRows && !blank) {
                if (const auto row = AlternatingRow(chunk.data(), chunkRow, area.height))
                    return work.Break(QStringLiteral("row %1 of the turned page changes colour at every pixel, which "
                                                     "libtiff cannot read back in this fax coding")
                                          .arg(area.y + *row + 1));
            }
            if (o.tiled && o.compression == COMPRESSION_JPEG)
                RepeatEdges(chunk.data(), chunkRow, o.tileLength, area, px);
            if (preSwap) TIFFSwabArrayOfShort(reinterpret_cast<uint16_t*>(chunk.data()), tmsize_t(bytes / 2));
            // libtiff may change the samples in place (byte swapping, prediction): each chunk
            // is put together again before it is written.
            const tmsize_t written = o.tiled ? TIFFWriteEncodedTile(t, index, chunk.data(), tmsize_t(bytes))
                                             : TIFFWriteEncodedStrip(t, index, chunk.data(), tmsize_t(bytes));
            if (written != tmsize_t(bytes))
                return work.Break(QStringLiteral("%1 %2 cannot be written").arg(o.tiled ? "tile" : "strip").arg(index));
            if (blank && coded.size() < 16) {
                std::vector<uint8_t> raw;
                if (ReadBack(work, index, &raw)) coded.emplace(key, std::move(raw));
            }
        }
    }
    return true;
}

}  // namespace nv::writer
