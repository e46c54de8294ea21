#include "ChunkData.h"

#include <algorithm>
#include <cstring>

namespace nv {
namespace {

uint64_t FileSize(TIFF* tif) { return uint64_t(TIFFGetSizeProc(tif)(TIFFClientdata(tif))); }

bool FaxCoded(TIFF* tif) {
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    return compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTRLEW ||
           compression == COMPRESSION_CCITTFAX3 || compression == COMPRESSION_CCITTFAX4;
}

// Whether two rows hold the same samples; the padding bits past rowBits are not samples.
bool SameRow(const uint8_t* a, const uint8_t* b, uint64_t rowBits) {
    const uint64_t full = rowBits / 8;
    const uint8_t mask = uint8_t(0xFF00 >> (rowBits % 8));
    return std::memcmp(a, b, size_t(full)) == 0 && (!mask || ((a[full] ^ b[full]) & mask) == 0);
}

}  // namespace

void LoadChunkPlaces(TIFF* tif) {
    constexpr uint64_t kAlwaysWhole = 65536;
    const bool tiled = TIFFIsTiled(tif);
    const uint64_t count = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    if (count == 0 || (count > kAlwaysWhole && count * 4 > FileSize(tif))) return;
    uint64_t* places = nullptr;
    TIFFGetField(tif, tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, &places);
}

bool ChunkHasData(TIFF* tif, uint32_t index) {
    if (index == UINT32_MAX) return false;
    int failed = 0;
    const uint64_t offset = TIFFGetStrileOffsetWithErr(tif, index, &failed);
    const uint64_t bytes = failed ? 0 : TIFFGetStrileByteCountWithErr(tif, index, &failed);
    return !failed && offset != 0 && bytes != 0 && offset < FileSize(tif);
}

uint64_t ChunkStoredRows(TIFF* tif, uint32_t index, uint64_t rowBytes, uint64_t rows) {
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    if (compression != COMPRESSION_NONE || rowBytes == 0) return rows;
    int failed = 0;
    const uint64_t bytes = TIFFGetStrileByteCountWithErr(tif, index, &failed);
    const uint64_t offset = failed ? 0 : TIFFGetStrileOffsetWithErr(tif, index, &failed);
    const uint64_t size = FileSize(tif);
    if (failed || offset >= size) return 0;
    return std::min(rows, std::min(bytes, size - offset) / rowBytes);
}

uint64_t PositionRows(TIFF* tif, std::span<const uint32_t> chunks, uint64_t rowBytes, uint64_t rows) {
    uint64_t shown = rows;
    for (const uint32_t index : chunks) {
        if (!ChunkHasData(tif, index)) return 0;
        shown = std::min(shown, ChunkStoredRows(tif, index, rowBytes, rows));
    }
    return shown;
}

int64_t DecodeChunk(TIFF* tif, uint32_t index, uint8_t* buf, uint64_t bytes, uint64_t rowBytes, uint64_t rowBits,
                    std::vector<uint8_t>& scratch) {
    const bool tiled = TIFFIsTiled(tif);
    const auto decode = [&](uint8_t fill) {
        std::memset(buf, fill, size_t(bytes));
        return tiled ? TIFFReadEncodedTile(tif, index, buf, tmsize_t(bytes))
                     : TIFFReadEncodedStrip(tif, index, buf, tmsize_t(bytes));
    };
    const bool fax = FaxCoded(tif);
    // A fax decoder writes rows in order, one bit a pixel whatever the page declares: a last
    // row whose pixels are unlike the filling was written, and so were all before it. Only a
    // last row like it has the chunk decoded again over another filling, the rows written
    // being those whose pixels came out alike. The filling is the opposite of white, which a
    // page mostly ends with, and what was not written keeps it, as libtiff's zeros elsewhere.
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    const uint8_t fill = fax && photometric == PHOTOMETRIC_MINISWHITE ? 0xFF : 0x00;
    const tmsize_t got = decode(fill);
    if (got < 0 || rowBytes == 0) return got < 0 ? -1 : 0;
    const uint64_t rows = uint64_t(got) / rowBytes;
    if (!fax || rows == 0) return int64_t(rows);
    uint32_t width = 0;
    TIFFGetField(tif, tiled ? TIFFTAG_TILEWIDTH : TIFFTAG_IMAGEWIDTH, &width);
    const uint64_t pixelBits = std::min<uint64_t>(width, rowBits);
    if (scratch.size() < rowBytes) scratch.resize(size_t(rowBytes));
    std::memset(scratch.data(), fill, size_t(rowBytes));
    if (!SameRow(buf + (rows - 1) * rowBytes, scratch.data(), pixelBits)) return int64_t(rows);
    scratch.assign(buf, buf + rows * rowBytes);
    if (decode(uint8_t(~fill)) != got) return -1;
    uint64_t written = 0;
    while (written < rows && SameRow(buf + written * rowBytes, scratch.data() + written * rowBytes, pixelBits))
        ++written;
    std::memcpy(buf, scratch.data(), size_t(rows * rowBytes));
    return int64_t(written);
}

}  // namespace nv
