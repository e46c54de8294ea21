#pragma once

// Internal to the TIFF reader: the stored bytes of strips and tiles, decoded whole or, for
// strips too long to hold, row by row.

#include "ReadSamples.h"

#include <tiffio.h>

#include <cstdint>
#include <vector>

namespace nv::tiffdetail {

class ChunkReader {
public:
    ChunkReader(TIFF* tif, const Layout& l) : m_tif(tif), m_l(l) {}

    // The strip or tile index of the chunk at (across, down) of plane, or UINT32_MAX when
    // the file has no such chunk.
    uint32_t Index(uint32_t across, uint32_t down, int plane) const;
    // Whether the chunk has stored bytes in the file; one without is shown white and never
    // decoded.
    bool HasData(uint32_t index) const;

    // Decodes chunk `index` whole into buf (chunkBytes + 8 bytes) and returns how many of
    // its first `rows` rows are good.
    uint32_t Read(uint32_t index, uint32_t rows, uint8_t* buf);

    // Reads up to `max` bytes of the chunk's stored data into `out` (only counts them when
    // `out` is null), starting `skip` bytes in; fewer when the file ends early.
    uint64_t FileBytes(uint32_t index, uint64_t skip, uint64_t max, uint8_t* out) const;

    // Row `row` of an uncompressed chunk, straight from the file; false when the file
    // does not hold it.
    bool ReadRawRow(uint32_t index, uint32_t row, uint8_t* buf);

private:
    uint32_t Salvage(uint32_t index, uint8_t* buf, uint32_t rows);
    void Unstore(uint8_t* buf, uint64_t bytes) const;

    TIFF* m_tif;
    const Layout& m_l;
    std::vector<uint8_t> m_scratch;
};

// Reads the rows of strips in order, one row of each plane at a time, for strips too long
// to decode whole. Each plane is read through its own handle, since libtiff decodes a strip
// only from its start; rows are asked for in increasing order within a strip.
class StripRows {
public:
    // handles[i] reads plane planes[i]; all of them on the same directory.
    StripRows(std::vector<TIFF*> handles, const Layout& l);

    // Reads stored row y of every plane into bufs (rowBytes + 8 bytes each); false when
    // the row cannot be decoded (it is then white).
    bool Row(uint32_t y, uint8_t* const* bufs);

private:
    std::vector<TIFF*> m_handles;
    std::vector<int> m_planes;
    const Layout& m_l;
    std::vector<uint32_t> m_failedStrip;  // per plane: the strip that broke, or UINT32_MAX
};

}  // namespace nv::tiffdetail
