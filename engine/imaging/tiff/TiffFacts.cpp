/*
 * Copies the layout tags of a handle's current directory into a TiffFacts and works out strip or
 * tile geometry from them. ReadTiffFacts makes all the libtiff calls; the methods use the stored
 * fields, with checked products because the numbers come from the file.
 */
#include "TiffFacts.h"

#include "CheckedMath.h"

#include <algorithm>

namespace nv {

uint32_t TiffFacts::ChunkHeight() const {
    if (tiled) return tileLength;
    // A rowsPerStrip of 4294967295 on a page 100 rows high gives 100, and 0 gives 1. The inner max
    // keeps the upper bound from falling below the lower when height is 0.
    return std::clamp<uint32_t>(rowsPerStrip, 1, std::max<uint32_t>(height, 1));
}

uint64_t TiffFacts::ChunksAcross() const { return ChunkWidth() == 0 ? 0 : CeilDiv(width, ChunkWidth()); }

uint64_t TiffFacts::ChunksDown() const { return ChunkHeight() == 0 ? 0 : CeilDiv(height, ChunkHeight()); }

std::optional<uint64_t> TiffFacts::ExpectedChunks() const {
    if (width == 0 || height == 0 || ChunkWidth() == 0 || ChunkHeight() == 0) return std::nullopt;
    // A 1000 x 600 page in 256 x 256 tiles has 4 across and 3 down: 12 for each plane.
    return CheckedProduct({ChunksAcross(), ChunksDown(), Planes()});
}

// Rows are padded to whole bytes: 1001 pixels of 1 bit take 126.
std::optional<uint64_t> TiffFacts::ChunkRowBytes() const { return PackedBytes(ChunkWidth(), PixelBits()); }

std::optional<uint64_t> TiffFacts::ChunkBytes() const {
    const auto row = ChunkRowBytes();
    return row ? CheckedProduct({*row, ChunkHeight()}) : std::nullopt;
}

TiffFacts ReadTiffFacts(TIFF* tif) {
    TiffFacts f;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &f.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &f.height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &f.bitsPerSample);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &f.samplesPerPixel);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &f.sampleFormat);
    f.hasPhotometric = TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &f.photometric);
    // Needs samplesPerPixel, read above; hasPhotometric still tells a guess from a stored tag.
    if (!f.hasPhotometric) f.photometric = f.samplesPerPixel >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISWHITE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &f.compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &f.planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &f.fillOrder);
    // Predictor belongs to the codec: asking a codec that has none would read another's state.
    if (TIFFFindField(tif, TIFFTAG_PREDICTOR, TIFF_ANY)) TIFFGetField(tif, TIFFTAG_PREDICTOR, &f.predictor);
    f.hasOrientation = TIFFGetField(tif, TIFFTAG_ORIENTATION, &f.orientation);
    // Values outside 1 to 8 count as top-left, though hasOrientation stays true.
    if (f.orientation < 1 || f.orientation > 8) f.orientation = ORIENTATION_TOPLEFT;
    // Tests the photometric settled above, so subsampling otherwise keeps its initial values.
    if (f.photometric == PHOTOMETRIC_YCBCR)
        TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &f.subsampling[0], &f.subsampling[1]);
    // 0 stands for a missing resolution.
    if (!TIFFGetField(tif, TIFFTAG_XRESOLUTION, &f.xResolution)) f.xResolution = 0;
    if (!TIFFGetField(tif, TIFFTAG_YRESOLUTION, &f.yResolution)) f.yResolution = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &f.resolutionUnit);
    f.tiled = TIFFIsTiled(tif);
    if (f.tiled) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &f.tileWidth);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &f.tileLength);
        f.chunks = TIFFNumberOfTiles(tif);
    } else {
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &f.rowsPerStrip);
        f.chunks = TIFFNumberOfStrips(tif);
    }
    f.bigEndian = TIFFIsBigEndian(tif);
    return f;
}

}  // namespace nv
