/*
 * Tells from a TIFF's strile offsets, byte counts and file size how much of a chunk is really
 * there, without decoding it. PositionRows combines the two chunk checks over several chunks.
 */
#include "ChunkData.h"

#include <algorithm>

namespace nv {
namespace {

uint64_t FileSize(TIFF* tif) { return uint64_t(TIFFGetSizeProc(tif)(TIFFClientdata(tif))); }

}  // namespace

// A chunk that starts inside the file but runs past its end still counts as having data.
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
    // Compressed bytes say nothing about the number of rows, so all are assumed.
    if (compression != COMPRESSION_NONE || rowBytes == 0) return rows;
    int failed = 0;
    const uint64_t bytes = TIFFGetStrileByteCountWithErr(tif, index, &failed);
    const uint64_t offset = failed ? 0 : TIFFGetStrileOffsetWithErr(tif, index, &failed);
    const uint64_t size = FileSize(tif);
    if (failed || offset >= size) return 0;
    // The check above keeps size - offset from wrapping. With 100-byte rows, 1000 bytes declared
    // and 450 left in the file, 4 whole rows remain.
    return std::min(rows, std::min(bytes, size - offset) / rowBytes);
}

// The chunk with the fewest rows limits the result, and one without data makes it 0; an empty list
// gives rows.
uint64_t PositionRows(TIFF* tif, std::span<const uint32_t> chunks, uint64_t rowBytes, uint64_t rows) {
    uint64_t shown = rows;
    for (const uint32_t index : chunks) {
        if (!ChunkHasData(tif, index)) return 0;
        shown = std::min(shown, ChunkStoredRows(tif, index, rowBytes, rows));
    }
    return shown;
}

}  // namespace nv
