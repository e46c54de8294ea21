#include "RawCopy.h"

#include <algorithm>
#include <new>

namespace nv::writer {
namespace {

// The bytes of a strip or tile to copy. One at offset 0 has no place in the file: the viewer
// shows it white, as it does one without bytes, and it is copied empty. libtiff would read
// the file's header as its data, which the copy, at a real offset, would then show.
uint64_t CopiedBytes(TIFF* in, uint32_t index, int* failed) {
    const uint64_t offset = TIFFGetStrileOffsetWithErr(in, index, failed);
    if (*failed || offset == 0) return 0;
    return TIFFGetStrileByteCountWithErr(in, index, failed);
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
        int failed = 0;
        const uint64_t offset = TIFFGetStrileOffsetWithErr(work.in, i, &failed);
        const uint64_t bytes = failed ? 0 : CopiedBytes(work.in, i, &failed);
        // An empty strip or tile (a sparse file's) is copied empty.
        if (failed || offset > fileSize || bytes > fileSize - offset)
            return work.Refuse(QStringLiteral("strip or tile %1 lies outside the file").arg(i));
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
    for (uint32_t i = 0; i < page.chunks; ++i) {
        int failed = 0;
        const tmsize_t bytes = tmsize_t(CopiedBytes(in, i, &failed));
        const tmsize_t read = bytes == 0   ? 0
                              : page.tiled ? TIFFReadRawTile(in, i, buffer.data(), bytes)
                                           : TIFFReadRawStrip(in, i, buffer.data(), bytes);
        if (read != bytes) return work.Break(QStringLiteral("strip or tile %1 cannot be read").arg(i));
        const tmsize_t written =
            page.tiled ? TIFFWriteRawTile(t, i, buffer.data(), bytes) : TIFFWriteRawStrip(t, i, buffer.data(), bytes);
        if (written != bytes) return work.Break(QStringLiteral("strip or tile %1 cannot be written").arg(i));
    }
    return true;
}

}  // namespace nv::writer
