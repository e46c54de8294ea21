/*
 * Builds small TIFF files on disk for tests and reads a strip back undecoded. Two writers are
 * offered: one drives libtiff from page descriptions, pulling each sample value from a callback
 * and packing it to the requested depth; the other assembles the header, a directory and one strip
 * byte by byte, so it can declare values that disagree with the data. The libtiff paths route
 * errors and warnings into a per-file string. Failures come back as false or an empty array.
 */
#include "TiffTestFiles.h"

#include <QFile>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

namespace nvtest {
namespace {

// Appends one "module: text" line to the QString passed as user data. Text beyond 511 bytes is cut
// off by vsnprintf. Returning 1 tells libtiff the message is handled, so its global handler does
// not run as well.
int CollectMessage(TIFF*, void* user, const char* module, const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    auto* error = static_cast<QString*>(user);
    if (!error->isEmpty()) error->append('\n');
    error->append(QString::fromUtf8(module ? module : "") + ": " + QString::fromUtf8(text));
    return 1;
}

// Packs sample values the way TIFF stores them: whole bytes in host order (libtiff swaps
// them), other depths as a most-significant-bit-first bit stream.
void PackSamples(const std::vector<double>& values, int bps, int format, std::vector<uint8_t>& out) {
    // Rounds up to whole bytes: three 12-bit values are 36 bits and take (36 + 7) / 8 = 5 bytes.
    const size_t bytes = (values.size() * bps + 7) / 8;
    out.assign(bytes, 0);
    if (bps % 8 == 0) {
        uint8_t* p = out.data();
        for (double v : values) {
            if (format == SAMPLEFORMAT_IEEEFP && bps == 32) {
                const float f = float(v);
                std::memcpy(p, &f, 4);
            } else if (format == SAMPLEFORMAT_IEEEFP && bps == 64) {
                std::memcpy(p, &v, 8);
            } else {
                // Signed values go through int64_t because converting a negative double straight
                // to an unsigned type is undefined. At 16 bits, -1 ends up as 0xFFFF.
                const uint64_t u = format == SAMPLEFORMAT_INT ? uint64_t(int64_t(v)) : uint64_t(v);
                switch (bps) {
                case 8: *p = uint8_t(u); break;
                case 16: {
                    const uint16_t w = uint16_t(u);
                    std::memcpy(p, &w, 2);
                    break;
                }
                case 32: {
                    const uint32_t w = uint32_t(u);
                    std::memcpy(p, &w, 4);
                    break;
                }
                default: std::memcpy(p, &u, 8); break;
                }
            }
            p += bps / 8;
        }
        return;
    }
    // Runs on across values, so no padding falls between them: 12-bit 0xABC and 0xDEF become the
    // bytes AB CD EF.
    uint64_t bit = 0;
    for (double v : values) {
        // The mask keeps the low bps bits, which also gives negative values their two's complement
        // form at that width.
        const uint64_t code = uint64_t(int64_t(v)) & ((uint64_t(1) << bps) - 1);
        for (int b = bps - 1; b >= 0; --b, ++bit)
            if ((code >> b) & 1) out[bit / 8] |= uint8_t(0x80 >> (bit % 8));
    }
}

// Writes one page: tags first, then pixels, then the directory. Zero, empty or NaN fields in the
// spec mean the optional tag is left out.
bool WritePage(TIFF* tif, const TiffPageSpec& p) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, p.bitsPerSample);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, p.samplesPerPixel);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, p.sampleFormat);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, p.planar);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, p.compression);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, p.photometric);
    // The JPEG settings and the predictor belong to the codec, so libtiff accepts them only once
    // the compression tag is set. JPEGCOLORMODE_RGB lets the samples be supplied as RGB while the
    // file stores YCbCr.
    if (p.compression == COMPRESSION_JPEG) {
        TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 95);
        if (p.photometric == PHOTOMETRIC_YCBCR) TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    if (p.predictor) TIFFSetField(tif, TIFFTAG_PREDICTOR, p.predictor);
    if (p.orientation) TIFFSetField(tif, TIFFTAG_ORIENTATION, p.orientation);
    if (p.xResolution > 0) TIFFSetField(tif, TIFFTAG_XRESOLUTION, p.xResolution);
    if (p.yResolution > 0) TIFFSetField(tif, TIFFTAG_YRESOLUTION, p.yResolution);
    if (p.resolutionUnit) TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, p.resolutionUnit);
    if (!p.extraSamples.empty())
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t(p.extraSamples.size()), p.extraSamples.data());
    if (!p.colormap.empty()) {
        // The colormap holds three ramps back to back, so it needs 3 * n entries. At 8 bits red
        // starts at 0, green at 256 and blue at 512.
        const size_t n = size_t(1) << p.bitsPerSample;
        TIFFSetField(tif, TIFFTAG_COLORMAP, p.colormap.data(), p.colormap.data() + n, p.colormap.data() + 2 * n);
    }
    if (!p.iccProfile.isEmpty())
        TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(p.iccProfile.size()), p.iccProfile.constData());
    if (!std::isnan(p.sMin)) TIFFSetField(tif, TIFFTAG_SMINSAMPLEVALUE, p.sMin);
    if (!std::isnan(p.sMax)) TIFFSetField(tif, TIFFTAG_SMAXSAMPLEVALUE, p.sMax);
    const bool tiled = p.tileWidth > 0;
    if (tiled) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, p.tileWidth);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, p.tileHeight);
    } else {
        // The default strip size is computed from the dimensions and sample layout, so those tags
        // have to be set earlier.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, p.rowsPerStrip ? p.rowsPerStrip : TIFFDefaultStripSize(tif, 0));
    }

    const bool separate = p.planar == PLANARCONFIG_SEPARATE;
    // Separate planes are written one after another with one sample per pixel; otherwise a single
    // pass carries the interleaved samples.
    const int planes = separate ? p.samplesPerPixel : 1;
    const int perPlane = separate ? 1 : p.samplesPerPixel;
    std::vector<double> values;
    std::vector<uint8_t> packed;
    // The samples of `cols` pixels from (x0, y) of one plane; zeros outside the image.
    const auto pack = [&](uint32_t x0, uint32_t y, uint32_t cols, int plane) {
        values.clear();
        for (uint32_t x = x0; x < x0 + cols; ++x)
            for (int s = 0; s < perPlane; ++s)
                values.push_back(x < p.width && y < p.height ? p.sample(x, y, separate ? plane : s) : 0.0);
        // Each call packs one row, so every row starts on a byte boundary: ten 1-bit pixels take 2
        // bytes. The buffer is overwritten by the next call.
        PackSamples(values, p.bitsPerSample, p.sampleFormat, packed);
    };
    for (int plane = 0; plane < planes; ++plane) {
        if (!tiled) {
            for (uint32_t y = 0; y < p.height; ++y) {
                pack(0, y, p.width, plane);
                if (TIFFWriteScanline(tif, packed.data(), y, uint16_t(plane)) < 0) return false;
            }
            continue;
        }
        std::vector<uint8_t> tile;
        // Edge tiles are written at full size. With width 100 and tile width 64, the tile at x =
        // 64 covers columns 64 to 127, and 100 onwards are zeros.
        for (uint32_t ty = 0; ty < p.height; ty += p.tileHeight)
            for (uint32_t tx = 0; tx < p.width; tx += p.tileWidth) {
                tile.clear();
                for (uint32_t r = 0; r < p.tileHeight; ++r) {
                    pack(tx, ty + r, p.tileWidth, plane);
                    tile.insert(tile.end(), packed.begin(), packed.end());
                }
                if (TIFFWriteTile(tif, tile.data(), tx, ty, 0, uint16_t(plane)) < 0) return false;
            }
    }
    // Finishes this page and leaves the handle ready for the tags of the next one.
    return TIFFWriteDirectory(tif) != 0;
}

// Shifts put the low byte first whatever the host order: 0x1234 is stored as 34 12.
void Put16(QByteArray& b, uint16_t v) { b.append(char(v & 0xFF)).append(char(v >> 8)); }
void Put32(QByteArray& b, uint32_t v) {
    Put16(b, uint16_t(v & 0xFFFF));
    Put16(b, uint16_t(v >> 16));
}

}  // namespace

// Writes the pages in order and stops at the first that fails. The error string also receives
// warnings, so it can be non-empty on success.
bool WriteTiff(const QString& path, const std::vector<TiffPageSpec>& pages, bool big, QString* error) {
    // Must outlive the TIFF handle, whose handlers keep a pointer to it.
    QString messages;
    std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), CollectMessage, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), CollectMessage, &messages);
    TIFF* tif = TIFFOpenExt(QFile::encodeName(path).constData(), big ? "w8" : "w", options.get());
    bool ok = tif != nullptr;
    for (size_t i = 0; ok && i < pages.size(); ++i) ok = WritePage(tif, pages[i]);
    // Closing may still flush data and report messages, so it comes before the string is copied
    // out.
    if (tif) TIFFClose(tif);
    if (error) *error = messages;
    return ok;
}

bool WriteRawTiff(const QString& path, const RawTiff& t) {
    // The map keeps tags in ascending order, as TIFF requires of directory entries, and lets an
    // extra tag replace a default one.
    std::map<uint16_t, std::pair<uint16_t, uint32_t>> tags;  // tag -> (type, value)
    tags[TIFFTAG_IMAGEWIDTH] = {TIFF_LONG, t.width};
    tags[TIFFTAG_IMAGELENGTH] = {TIFF_LONG, t.height};
    tags[TIFFTAG_BITSPERSAMPLE] = {TIFF_SHORT, t.bitsPerSample};
    tags[TIFFTAG_COMPRESSION] = {TIFF_SHORT, t.compression};
    tags[TIFFTAG_PHOTOMETRIC] = {TIFF_SHORT, t.photometric};
    tags[TIFFTAG_SAMPLESPERPIXEL] = {TIFF_SHORT, t.samplesPerPixel};
    tags[TIFFTAG_ROWSPERSTRIP] = {TIFF_LONG, t.height};
    // A negative declaredBytes means the real data size; any other value is stored as given, even
    // if it does not match.
    tags[TIFFTAG_STRIPBYTECOUNTS] = {TIFF_LONG, uint32_t(t.declaredBytes >= 0 ? t.declaredBytes : t.data.size())};
    tags[TIFFTAG_STRIPOFFSETS] = {TIFF_LONG, 0};  // set below
    for (const auto& [tag, value] : t.extraShortTags) tags[tag] = {TIFF_SHORT, value};
    // Header 8, entry count 2, 12 per entry, next-directory offset 4: with the nine default tags
    // the data starts at 8 + 2 + 108 + 4 = 122. The strip offset entry must already be in the map
    // to be counted.
    const uint32_t dataOffset = uint32_t(8 + 2 + 12 * tags.size() + 4);
    tags[TIFFTAG_STRIPOFFSETS].second = dataOffset;

    QByteArray file("II");
    Put16(file, 42);
    Put32(file, 8);
    Put16(file, uint16_t(tags.size()));
    for (const auto& [tag, typed] : tags) {
        Put16(file, tag);
        Put16(file, typed.first);
        Put32(file, 1);
        if (typed.first == TIFF_SHORT) {
            // A SHORT sits in the first two bytes of the four-byte value field, with zeros filling
            // the rest.
            Put16(file, uint16_t(typed.second));
            Put16(file, 0);
        } else {
            Put32(file, typed.second);
        }
    }
    // A zero next-directory offset ends the chain, so the file has one page.
    Put32(file, 0);
    file.append(t.data);
    QFile out(path);
    return out.open(QIODevice::WriteOnly) && out.write(file) == file.size();
}

// Returns the still compressed bytes of strip 0 of the first page. An empty result can mean a
// failed open, a failed or short read, or an empty strip.
QByteArray ReadRawStrip(const QString& path) {
    QString ignored;
    std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), CollectMessage, &ignored);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), CollectMessage, &ignored);
    TIFF* tif = TIFFOpenExt(QFile::encodeName(path).constData(), "r", options.get());
    if (!tif) return {};
    QByteArray raw(qsizetype(TIFFGetStrileByteCount(tif, 0)), '\0');
    const tmsize_t got = TIFFReadRawStrip(tif, 0, raw.data(), raw.size());
    TIFFClose(tif);
    return got == raw.size() ? raw : QByteArray();
}

}  // namespace nvtest
