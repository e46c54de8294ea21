#include "Fixtures.h"

#include <QFile>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>

namespace nvtest {
namespace {

int Collect(TIFF*, void* user, const char* module, const char* format, va_list args) {
    auto* messages = static_cast<QString*>(user);
    if (!messages) return 1;
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    if (!messages->isEmpty()) messages->append('\n');
    messages->append(QString::fromUtf8(module ? module : "") + ": " + QString::fromUtf8(text));
    return 1;
}

void Put16(QByteArray& b, uint16_t v) { b.append(char(v & 0xFF)).append(char(v >> 8)); }
void Put32(QByteArray& b, uint32_t v) {
    Put16(b, uint16_t(v & 0xFFFF));
    Put16(b, uint16_t(v >> 16));
}

}  // namespace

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
        for (int b = 0; b < bps; ++b) {
            const uint64_t bit = index * uint64_t(bps) + uint64_t(b);
            if ((code >> (bps - 1 - b)) & 1) row[bit / 8] |= uint8_t(0x80 >> (bit % 8));
        }
    }
}

bool WriteRows(const QString& path, const std::vector<RowPage>& pages, const FillRow& fill) {
    const TiffPtr tif = Open(path, "w");
    if (!tif) return false;
    TIFF* t = tif.get();
    for (size_t i = 0; i < pages.size(); ++i) {
        const RowPage& p = pages[i];
        if (p.pageType) TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.width);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.height);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, p.bps);
        if (p.spp != 1) TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, p.spp);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, p.photometric);
        TIFFSetField(t, TIFFTAG_COMPRESSION, p.compression);
        if (p.predictor) TIFFSetField(t, TIFFTAG_PREDICTOR, p.predictor);
        if (p.compression == COMPRESSION_JPEG) {
            TIFFSetField(t, TIFFTAG_JPEGQUALITY, p.jpegQuality);
            if (p.photometric == PHOTOMETRIC_YCBCR) TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        }
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, p.rowsPerStrip);
        if (p.xDpi > 0) {
            TIFFSetField(t, TIFFTAG_XRESOLUTION, p.xDpi);
            TIFFSetField(t, TIFFTAG_YRESOLUTION, p.yDpi);
            TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        }
        if (p.pages > 0) TIFFSetField(t, TIFFTAG_PAGENUMBER, uint16_t(p.page), uint16_t(p.pages));
        if (p.moreTags) p.moreTags(t);
        std::vector<uint8_t> row((uint64_t(p.width) * p.spp * p.bps + 7) / 8);
        for (uint32_t y = 0; y < p.height; ++y) {
            std::fill(row.begin(), row.end(), uint8_t(0));
            fill(int(i), y, row.data());
            if (TIFFWriteScanline(t, row.data(), y, 0) < 0) return false;
        }
        if (!TIFFWriteDirectory(t)) return false;
    }
    return true;
}

bool WriteTiff(const QString& path, const std::vector<FixturePage>& pages) {
    std::vector<RowPage> rows;
    for (const FixturePage& page : pages) {
        RowPage p;
        p.width = uint32_t(page.width);
        p.height = uint32_t(page.height);
        p.compression = COMPRESSION_LZW;
        p.xDpi = page.xDpi;
        p.yDpi = page.yDpi;
        p.pageType = pages.size() > 1;
        p.moreTags = [](TIFF* t) { TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG); };
        rows.push_back(p);
    }
    return WriteRows(path, rows, [&](int index, uint32_t y, uint8_t* row) {
        const FixturePage& page = pages[size_t(index)];
        for (int x = 0; x < page.width; ++x) {
            const bool marker = x < page.width / 4 && int(y) < page.height / 4;
            const QColor c = marker ? QColor(Qt::blue) : page.color;
            row[size_t(x) * 3] = uint8_t(c.red());
            row[size_t(x) * 3 + 1] = uint8_t(c.green());
            row[size_t(x) * 3 + 2] = uint8_t(c.blue());
        }
    });
}

bool WriteRawTiff(const QString& path, const RawTiff& t) {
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
            Put16(file, uint16_t(typed.second));
            Put16(file, 0);
        } else {
            Put32(file, typed.second);
        }
    }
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
    return got == raw.size() ? raw : QByteArray();
}

}  // namespace nvtest
