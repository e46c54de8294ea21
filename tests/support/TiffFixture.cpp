/*
 * Writes plain coloured pages straight through libtiff, one directory per page. For each page the
 * tags go in first, then the rows from the top down, then the directory. The first failed row or
 * directory ends the call, and the smart pointer closes the file on every way out.
 */
#include "TiffFixture.h"

#include <tiffio.h>

#include <memory>

namespace nvtest {

bool WriteTiff(const QString& path, const std::vector<FixturePage>& pages) {
    const std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpen(path.toLocal8Bit().constData(), "w"), TIFFClose);
    if (!tif) return false;
    for (const FixturePage& page : pages) {
        // TIFFWriteDirectory starts the next page with fresh tags, so the full set is given again
        // for each page.
        TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, uint32_t(page.width));
        TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, uint32_t(page.height));
        TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        TIFFSetField(tif.get(), TIFFTAG_ROWSPERSTRIP, 16);
        TIFFSetField(tif.get(), TIFFTAG_XRESOLUTION, page.xDpi);
        TIFFSetField(tif.get(), TIFFTAG_YRESOLUTION, page.yDpi);
        TIFFSetField(tif.get(), TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        // Only a file of several pages marks them as pages of a document.
        if (pages.size() > 1) TIFFSetField(tif.get(), TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        std::vector<uint8_t> row(size_t(page.width) * 3);
        for (int y = 0; y < page.height; ++y) {
            for (int x = 0; x < page.width; ++x) {
                // Marks the top-left corner: 16 x 12 pixels on a 64 x 48 page.
                const bool marker = x < page.width / 4 && y < page.height / 4;
                const QColor c = marker ? QColor(Qt::blue) : page.color;
                row[size_t(x) * 3] = uint8_t(c.red());
                row[size_t(x) * 3 + 1] = uint8_t(c.green());
                row[size_t(x) * 3 + 2] = uint8_t(c.blue());
            }
            if (TIFFWriteScanline(tif.get(), row.data(), uint32_t(y), 0) < 0) return false;
        }
        if (!TIFFWriteDirectory(tif.get())) return false;
    }
    return true;
}

}  // namespace nvtest
