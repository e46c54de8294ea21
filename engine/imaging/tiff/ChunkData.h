#pragma once

// What the stored bytes of a strip or tile hold, as the reader shows them and the page writer
// writes them: one rule for both, so that a written page shows as its source did.

#include <tiffio.h>

#include <cstdint>
#include <span>
#include <vector>

namespace nv {

// Reads the places and byte counts of the current directory's strips or tiles whole, where
// the list is small or the file could hold it. libtiff reads a list shorter than the page's
// count of strips in two ways: whole, the missing places empty; place by place (as handles
// opened with "O" do), not at all, every place 0. Read whole, a short list's strips are
// shown and copied; call it after selecting a directory, before reading any strip. A longer
// list than the file could hold stays read place by place: loading it whole would allocate
// what the file only claims.
void LoadChunkPlaces(TIFF* tif);

// Whether the strip or tile has stored bytes: one without bytes, or without a place in the
// file (offset 0, or past its end), is shown white and never decoded.
bool ChunkHasData(TIFF* tif, uint32_t index);

// How many of the first `rows` rows (rowBytes each) of a chunk come from its own data.
// libtiff reads an uncompressed chunk at its full size from its offset, whatever its byte
// count says and whatever follows it in the file: only the rows its stored bytes hold count,
// the rest is white. A compressed chunk's rows are all its codec's to tell.
uint64_t ChunkStoredRows(TIFF* tif, uint32_t index, uint64_t rowBytes, uint64_t rows);

// The rows shown at one strip or tile position of a page in separate planes, given the chunk
// of each plane read there: none when any of them lacks data, else the fewest any holds. A
// row some plane lacks is white in every plane, never part colour.
uint64_t PositionRows(TIFF* tif, std::span<const uint32_t> chunks, uint64_t rowBytes, uint64_t rows);

// Decodes strip or tile `index` into buf (`bytes`, whole rows of rowBytes holding rowBits)
// and returns how many of its rows the codec wrote, or -1 when it failed. libtiff's fax
// decoders take a chunk whose data ends early (at an end-of-block code) for decoded and
// leave the rest of the buffer as it was: those rows are no data, never what the buffer
// held before. `scratch` is working space, kept between calls.
int64_t DecodeChunk(TIFF* tif, uint32_t index, uint8_t* buf, uint64_t bytes, uint64_t rowBytes, uint64_t rowBits,
                    std::vector<uint8_t>& scratch);

}  // namespace nv
