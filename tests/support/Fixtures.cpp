/*
 * Holds the base the other makers stand on, and two ways to make a file. Open ties a libtiff
 * handle to a message string through Collect, and PackSample and UnpackSample convert between
 * integer codes and stored rows. WriteTiff describes plain pages and leaves the writing to
 * WritePages. WriteRawTiff goes round libtiff and lays out the bytes itself, so that a header can
 * disagree with its data.
 */
#include "Fixtures.h"

#include <QFile>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>

namespace nvtest {
namespace {

// Returning 1 tells libtiff the message is dealt with, so its global handler stays quiet, also
// when there is no string to collect into. Messages are cut at 511 bytes and joined by line
// breaks.
int Collect(TIFF*, void* user, const char* module, const char* format, va_list args) {
    auto* messages = static_cast<QString*>(user);
    if (!messages) return 1;
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    if (!messages->isEmpty()) messages->append('\n');
    messages->append(QString::fromUtf8(module ? module : "") + ": " + QString::fromUtf8(text));
    return 1;
}

// Low byte first whatever the host's order: 42 becomes 2A 00.
void Put16(QByteArray& b, uint16_t v) { b.append(char(v & 0xFF)).append(char(v >> 8)); }
void Put32(QByteArray& b, uint32_t v) {
    Put16(b, uint16_t(v & 0xFFFF));
    Put16(b, uint16_t(v >> 16));
}

}  // namespace

// The options can be freed on return, as libtiff copies the handlers into the handle. A failed
// open gives a null pointer, for which TIFFClose is not called.
TiffPtr Open(const QString& path, const char* mode, QString* messages) {
    const std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(),
                                                                               TIFFOpenOptionsFree);
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), Collect, messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), Collect, messages);
    return TiffPtr(TIFFOpenExt(QFile::encodeName(path).constData(), mode, options.get()), TIFFClose);
}

void PackSample(uint8_t* row, uint64_t index, uint64_t code, int bps) {
    switch (bps) {
    case 8: row[index] = uint8_t(code); break;
    case 16: {
        const uint16_t w = uint16_t(code);
        std::memcpy(row + index * 2, &w, 2);
        break;
    }
    case 32: {
        const uint32_t w = uint32_t(code);
        std::memcpy(row + index * 4, &w, 4);
        break;
    }
    case 64: std::memcpy(row + index * 8, &code, 8); break;
    default:
        // Bits are only ever set, never cleared, hence the need for a zeroed row. At 12 bits,
        // sample 1 with code 0xABC fills bits 12 to 23: A in the low half of byte 1, BC in byte 2.
        for (int b = 0; b < bps; ++b) {
            const uint64_t bit = index * uint64_t(bps) + uint64_t(b);
            if ((code >> (bps - 1 - b)) & 1) row[bit / 8] |= uint8_t(0x80 >> (bit % 8));
        }
    }
}

// Returns the bare code without extending a sign: a signed 8-bit -1 comes back as 255, the same
// code MakeSamples holds for it.
uint64_t UnpackSample(const uint8_t* row, uint64_t index, int bps) {
    uint64_t value = 0;
    switch (bps) {
    case 8: return row[index];
    case 16: {
        uint16_t w;
        std::memcpy(&w, row + index * 2, 2);
        return w;
    }
    case 32: {
        uint32_t w;
        std::memcpy(&w, row + index * 4, 4);
        return w;
    }
    case 64: std::memcpy(&value, row + index * 8, 8); return value;
    default:
        for (uint64_t bit = index * uint64_t(bps); bit < (index + 1) * uint64_t(bps); ++bit)
            value = value << 1 | ((row[bit / 8] >> (7 - bit % 8)) & 1);
        return value;
    }
}

bool WriteTiff(const QString& path, const std::vector<FixturePage>& pages) {
    std::vector<PageParams> all;
    for (const FixturePage& page : pages) {
        PageParams p;
        p.width = uint32_t(page.width);
        p.height = uint32_t(page.height);
        p.spp = 3;
        p.photometric = PHOTOMETRIC_RGB;
        p.compression = COMPRESSION_LZW;
        p.rowsPerStrip = 16;
        p.xres = page.xDpi;
        p.yres = page.yDpi;
        p.pageType = pages.size() > 1;
        p.rows = [page](uint32_t y, uint8_t* row) {
            for (int x = 0; x < page.width; ++x) {
                // The quarter is an integer division: 64 x 48 gives a 16 x 12 marker, and a side
                // under 4 pixels gives none.
                const bool marker = x < page.width / 4 && int(y) < page.height / 4;
                const QColor c = marker ? QColor(Qt::blue) : page.color;
                row[size_t(x) * 3] = uint8_t(c.red());
                row[size_t(x) * 3 + 1] = uint8_t(c.green());
                row[size_t(x) * 3 + 2] = uint8_t(c.blue());
            }
        };
        all.push_back(p);
    }
    return WritePages(path, all);
}

bool WriteRawTiff(const QString& path, const RawTiff& t) {
    // The map keeps the entries in ascending tag order, as TIFF requires, and makes an extra tag
    // replace a standard one instead of repeating it.
    std::map<uint16_t, std::pair<uint16_t, uint32_t>> tags;  // tag -> (type, value)
    tags[TIFFTAG_IMAGEWIDTH] = {TIFF_LONG, t.width};
    tags[TIFFTAG_IMAGELENGTH] = {TIFF_LONG, t.height};
    tags[TIFFTAG_BITSPERSAMPLE] = {TIFF_SHORT, t.bitsPerSample};
    tags[TIFFTAG_COMPRESSION] = {TIFF_SHORT, t.compression};
    tags[TIFFTAG_PHOTOMETRIC] = {TIFF_SHORT, t.photometric};
    tags[TIFFTAG_SAMPLESPERPIXEL] = {TIFF_SHORT, t.samplesPerPixel};
    tags[TIFFTAG_ROWSPERSTRIP] = {TIFF_LONG, t.height};
    tags[TIFFTAG_STRIPBYTECOUNTS] = {TIFF_LONG, uint32_t(t.declaredBytes >= 0 ? t.declaredBytes : t.data.size())};
    tags[TIFFTAG_STRIPOFFSETS] = {TIFF_LONG, 0};  // set below
    for (const auto& [tag, value] : t.extraShortTags) tags[tag] = {TIFF_SHORT, value};
    // Header, entry count, 12 bytes per entry and the next-directory offset come before the data.
    // The nine standard tags give 8 + 2 + 108 + 4 = 122. All tags must be in the map by now, or
    // the offset would be too small.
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
            // A SHORT sits in the first two bytes of the four-byte value field, so two zero bytes
            // fill it up.
            Put16(file, uint16_t(typed.second));
            Put16(file, 0);
        } else {
            Put32(file, typed.second);
        }
    }
    // A next-directory offset of zero ends the chain after this page.
    Put32(file, 0);
    file.append(t.data);
    QFile out(path);
    return out.open(QIODevice::WriteOnly) && out.write(file) == file.size();
}

QByteArray ReadRawStrip(const QString& path) {
    const TiffPtr tif = Open(path);
    if (!tif) return {};
    QByteArray raw(qsizetype(TIFFGetStrileByteCount(tif.get(), 0)), '\0');
    const tmsize_t got = TIFFReadRawStrip(tif.get(), 0, raw.data(), raw.size());
    // An error or a short read gives an empty array, never part of a strip.
    return got == raw.size() ? raw : QByteArray();
}

}  // namespace nvtest
