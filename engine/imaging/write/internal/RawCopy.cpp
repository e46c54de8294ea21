#include "RawCopy.h"

#include "ChunkData.h"

#include <algorithm>
#include <new>

namespace nv::writer {
namespace {

// The bytes of a strip or tile to copy. One without data to the viewer (no bytes, or no place
// in the file: offset 0 or past its end) is shown white and copied empty, as a sparse file's
// are. libtiff would read one at offset 0 as the file's header, which the copy, at a real
// offset, would then show as pixels.
uint64_t CopiedBytes(TIFF* in, uint32_t index) {
    return ChunkHasData(in, index) ? TIFFGetStrileByteCount(in, index) : 0;
}

}  // namespace

bool PrepareRawCopy(PageWork& work, uint64_t fileSize, std::vector<uint8_t>* buffer) {
    const TiffFacts& page = work.facts;
    const auto expected = page.ExpectedChunks();
    if (!expected || page.chunks != *expected)
        return work.Refuse(QStringLiteral("the page has %1 strips or tiles where its size calls for %2")
                               .arg(page.chunks)
                               .arg(expected.value_or(0)));
    uint64_t largest = 0;
    for (uint32_t i = 0; i < page.chunks; ++i) {
        const uint64_t bytes = CopiedBytes(work.in, i);
        if (bytes > 0 && bytes > fileSize - TIFFGetStrileOffset(work.in, i))
            return work.Refuse(QStringLiteral("strip or tile %1 runs past the end of the file").arg(i));
        largest = std::max(largest, bytes);
    }
    try {
        buffer->resize(size_t(std::max<uint64_t>(largest, 1)));
    } catch (const std::bad_alloc&) {
        return work.Refuse(QStringLiteral("not enough memory for a strip of %1 bytes").arg(largest));
    }
    return true;
}

bool CopyRawChunks(PageWork& work, std::vector<uint8_t>& buffer) {
    const TiffFacts& page = work.facts;
    TIFF* in = work.in;
    TIFF* t = work.out;
    if ((page.tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t)) != page.chunks)
        return work.Break(QStringLiteral("the copy would not have the page's %1 strips or tiles").arg(page.chunks));
    // The chunks' places are written even when no chunk has data: a page without them is no page.
    if (!TIFFWriteCheck(t, page.tiled ? 1 : 0, "CopyRawChunks"))
        return work.Break(QStringLiteral("the page's strips or tiles cannot be set up"));
    for (uint32_t i = 0; i < page.chunks; ++i) {
        const tmsize_t bytes = tmsize_t(CopiedBytes(in, i));
        // libtiff writes no chunk of 0 bytes: one left unwritten has offset and byte count 0.
        if (bytes == 0) continue;
        const tmsize_t read =
            page.tiled ? TIFFReadRawTile(in, i, buffer.data(), bytes) : TIFFReadRawStrip(in, i, buffer.data(), bytes);
        if (read != bytes) return work.Break(QStringLiteral("strip or tile %1 cannot be read").arg(i));
        const tmsize_t written =
            page.tiled ? TIFFWriteRawTile(t, i, buffer.data(), bytes) : TIFFWriteRawStrip(t, i, buffer.data(), bytes);
        if (written != bytes) return work.Break(QStringLiteral("strip or tile %1 cannot be written").arg(i));
    }
    return true;
}

}  // namespace nv::writer
