#pragma once

#include "Turn.h"

#include <tiffio.h>

#include <cstdint>
#include <optional>

namespace nv {

// What a TIFF directory declares about its raster, read once with libtiff's defaults, so
// that the reader and the writer agree on every page. Values are as stored: nothing here
// is checked against the file's size or made consistent.
struct TiffFacts {
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t bitsPerSample = 1;
    uint16_t samplesPerPixel = 1;
    uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    // Without the tag, the viewer's guess: RGB from three samples a pixel, else min-is-white.
    uint16_t photometric = PHOTOMETRIC_MINISWHITE;
    bool hasPhotometric = false;  // the guess is no part of the file
    uint16_t compression = COMPRESSION_NONE;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint16_t fillOrder = FILLORDER_MSB2LSB;
    uint16_t predictor = PREDICTOR_NONE;
    uint16_t orientation = ORIENTATION_TOPLEFT;  // 1..8; 1 when absent or invalid
    bool hasOrientation = false;
    uint16_t subsampling[2] = {1, 1};  // of YCbCr pages, across and down
    float xResolution = 0;             // 0 when absent
    float yResolution = 0;
    uint16_t resolutionUnit = RESUNIT_INCH;
    bool tiled = false;
    uint32_t tileWidth = 0;
    uint32_t tileLength = 0;
    uint32_t rowsPerStrip = 0;  // as declared; libtiff's default (all rows) when absent
    uint32_t chunks = 0;        // strips or tiles as libtiff counts them
    bool bigEndian = false;

    // Planes the samples are kept in, and the bits of one pixel in one plane.
    uint32_t Planes() const { return planar == PLANARCONFIG_SEPARATE ? samplesPerPixel : 1; }
    uint64_t PixelBits() const {
        return uint64_t(planar == PLANARCONFIG_SEPARATE ? 1 : samplesPerPixel) * bitsPerSample;
    }
    // Whether the stored rows are shown as columns.
    bool Transposed() const { return FromOrientation(orientation).Swaps(); }

    // A strip is a chunk as wide as the page; its height is clamped into 1..height.
    uint32_t ChunkWidth() const { return tiled ? tileWidth : width; }
    uint32_t ChunkHeight() const;
    uint64_t ChunksAcross() const;
    uint64_t ChunksDown() const;
    // Strips or tiles the page's size calls for, in all planes; nullopt when a side is 0.
    std::optional<uint64_t> ExpectedChunks() const;
    // Bytes of one row of a chunk and of a whole chunk (rows padded to whole bytes).
    std::optional<uint64_t> ChunkRowBytes() const;
    std::optional<uint64_t> ChunkBytes() const;
};

// The facts of the directory loaded in tif.
TiffFacts ReadTiffFacts(TIFF* tif);

}  // namespace nv
