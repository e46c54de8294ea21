/*
 * Turns a decoded picture into one Deflate-compressed page of a TIFF that is already open. The
 * picture's depth, greyness and alpha choose a sample layout, Qt converts the pixels to it, and
 * the tags go to libtiff before the strips, which need them to be encoded. The directory comes
 * last and completes the page. AppendImage reaches this through AppendWritten, which supplies the
 * handle and uses the spoiled flag to decide whether later pages may still be added.
 */
#include "ImagePage.h"

#include "TiffWriter.h"

#include <QColorSpace>

#include <algorithm>
#include <cstring>
#include <vector>

namespace nv::writer {
namespace {

// spp counts the samples Qt holds per pixel, so it is 4 for RGBX64 although the file gets 3.
struct Kind {
    QImage::Format format;  // what the picture is converted to (without loss)
    uint16_t bps, spp, photometric;
    bool alpha;
};

Kind KindOf(const QImage& image) {
    // Grayscale16 is only 16 bits deep, so the depth test alone would reduce it to 8-bit grey.
    const bool deep = image.depth() > 32 || image.format() == QImage::Format_Grayscale16;
    // Alpha is ruled out here because the grey layouts have one sample and would lose it; a grey
    // picture with alpha is written as RGBA.
    if (image.isGrayscale() && !image.hasAlphaChannel())
        return deep ? Kind{QImage::Format_Grayscale16, 16, 1, PHOTOMETRIC_MINISBLACK, false}
                    : Kind{QImage::Format_Grayscale8, 8, 1, PHOTOMETRIC_MINISBLACK, false};
    if (image.hasAlphaChannel())
        return deep ? Kind{QImage::Format_RGBA64, 16, 4, PHOTOMETRIC_RGB, true}
                    : Kind{QImage::Format_RGBA8888, 8, 4, PHOTOMETRIC_RGB, true};
    return deep ? Kind{QImage::Format_RGBX64, 16, 4, PHOTOMETRIC_RGB, false}
                : Kind{QImage::Format_RGB888, 8, 3, PHOTOMETRIC_RGB, false};
}

}  // namespace

bool WriteImagePage(TIFF* t, const QImage& image, QString* why, bool* spoiled) {
    *spoiled = false;
    const Kind kind = KindOf(image);
    const QImage pixels = image.convertToFormat(kind.format);
    if (pixels.isNull()) {
        *why = QStringLiteral("not enough memory for the picture");
        return false;
    }
    const uint32_t width = uint32_t(pixels.width()), height = uint32_t(pixels.height());
    // 16-bit RGB without alpha is held by Qt with a fourth, unused sample, which is dropped.
    const uint16_t spp = kind.format == QImage::Format_RGBX64 ? 3 : kind.spp;
    // Bytes of one row in the file, without Qt's padding: 10 pixels of RGBX64 take 10 * 3 * 16 / 8
    // = 60 bytes here, but 80 in memory.
    const uint64_t stride = uint64_t(width) * spp * kind.bps / 8;
    *spoiled = true;
    const auto fail = [why](const QString& reason) {
        *why = reason;
        return false;
    };
    // Strips hold about 64 KiB: at 3000 bytes a row, 65536 / 3000 gives 21 rows. A row longer than
    // 64 KiB still gets a strip of its own, and a low picture becomes a single strip.
    const uint32_t rows =
        uint32_t(std::clamp<uint64_t>((uint64_t(1) << 16) / std::max<uint64_t>(stride, 1), 1, height));
    bool ok = TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width) && TIFFSetField(t, TIFFTAG_IMAGELENGTH, height) &&
              TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, kind.bps) && TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp) &&
              TIFFSetField(t, TIFFTAG_PHOTOMETRIC, kind.photometric) &&
              TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE) &&
              TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL) && TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rows);
    if (ok && kind.alpha) {
        const uint16_t extra = EXTRASAMPLE_UNASSALPHA;  // Qt's RGBA8888 and RGBA64 are not premultiplied
        ok = TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    if (!ok) return fail(QStringLiteral("the page's layout cannot be set"));
    // Qt counts dots per metre, the tag per centimetre: 11811 becomes 118.11, which is 300 dpi.
    // Unless both are known, no resolution is written.
    if (pixels.dotsPerMeterX() > 0 && pixels.dotsPerMeterY() > 0) {
        TIFFSetField(t, TIFFTAG_XRESOLUTION, pixels.dotsPerMeterX() / 100.0);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, pixels.dotsPerMeterY() / 100.0);
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_CENTIMETER);
    }
    const QByteArray icc = image.colorSpace().isValid() ? image.colorSpace().iccProfile() : QByteArray();
    if (!icc.isEmpty()) TIFFSetField(t, TIFFTAG_ICCPROFILE, uint32_t(icc.size()), icc.constData());

    std::vector<uint8_t> strip(size_t(stride * rows));
    for (uint32_t first = 0, index = 0; first < height; first += rows, ++index) {
        // The last strip may be shorter: 100 rows in strips of 21 leave 16 for the fifth.
        const uint32_t count = std::min(rows, height - first);
        for (uint32_t r = 0; r < count; ++r) {
            const uchar* line = pixels.constScanLine(int(first + r));
            uint8_t* to = strip.data() + uint64_t(r) * stride;
            // Equal sample counts mean the row is laid out as in the file; copying only stride
            // bytes leaves out the padding at the end of Qt's line.
            if (spp == kind.spp) {
                std::memcpy(to, line, size_t(stride));
                continue;
            }
            const auto* from = reinterpret_cast<const uint16_t*>(line);
            auto* into = reinterpret_cast<uint16_t*>(to);
            for (uint32_t x = 0; x < width; ++x)
                for (int s = 0; s < 3; ++s) into[x * 3 + s] = from[x * 4 + s];
        }
        const tmsize_t bytes = tmsize_t(uint64_t(count) * stride);
        if (TIFFWriteEncodedStrip(t, index, strip.data(), bytes) != bytes)
            return fail(QStringLiteral("strip %1 cannot be written").arg(index));
    }
    if (!TIFFWriteDirectory(t)) return fail(QStringLiteral("the page's directory cannot be written"));
    return true;
}

}  // namespace nv::writer

namespace nv {

// Here rather than with the rest of the page writer: see AppendWritten.
bool TiffPageWriter::AppendImage(const QImage& image, QString* error) {
    return AppendWritten(
        [&image](TIFF* out, QString* why, bool* spoiled) {
            // Refused before spoiled is set, so an empty picture does not stop later pages from
            // being appended.
            if (image.isNull()) {
                *why = QStringLiteral("the picture is empty");
                return false;
            }
            return writer::WriteImagePage(out, image, why, spoiled);
        },
        error);
}

}  // namespace nv
