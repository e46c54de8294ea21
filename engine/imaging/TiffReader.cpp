#include "TiffReader.h"

#include "MessageLog.h"
#include "TiffFacts.h"
#include "TiffHandle.h"

#include "TiffSamples.h"

#include <QFile>
#include <QStringList>
#include <QTransform>

#include <tiffio.h>

#include <cmath>
#include <mutex>
#include <new>

namespace nv {
namespace {

using tiffdetail::Note;

constexpr int kMaxPages = 65536;     // pages listed at most
constexpr int kMaxMessages = 500;    // distinct message lines kept at most

bool Positive(float v) { return std::isfinite(v) && v > 0; }

TiffPageInfo ReadPageInfo(TIFF* tif) {
    const TiffFacts facts = ReadTiffFacts(tif);
    TiffPageInfo info;
    info.width = int(std::min<uint32_t>(facts.width, INT32_MAX));
    info.height = int(std::min<uint32_t>(facts.height, INT32_MAX));
    info.orientation = facts.orientation;
    info.compression = facts.compression;
    info.bitsPerSample = facts.bitsPerSample;
    info.samplesPerPixel = facts.samplesPerPixel;
    info.photometric = facts.hasPhotometric ? facts.photometric : 0;
    info.sampleFormat = facts.sampleFormat;
    info.planarConfig = facts.planar;
    info.tiled = facts.tiled;

    // Resolution: a missing or invalid one of the two takes the other's value.
    float x = facts.xResolution, y = facts.yResolution;
    if (!Positive(x)) x = y;
    if (!Positive(y)) y = x;
    if (facts.resolutionUnit == RESUNIT_CENTIMETER) x *= 2.54f, y *= 2.54f;
    if (Positive(x) && Positive(y)) info.xDpi = x, info.yDpi = y;

    if (facts.Transposed()) {
        std::swap(info.width, info.height);
        std::swap(info.xDpi, info.yDpi);
    }
    return info;
}

// Photometric interpretations and codecs that need libtiff's own colour conversion.
bool NeedsRgbaInterface(const TiffPageInfo& info) {
    switch (info.photometric) {
    case PHOTOMETRIC_YCBCR:
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
    case PHOTOMETRIC_ITULAB:
    case PHOTOMETRIC_LOGL:
    case PHOTOMETRIC_LOGLUV: return true;
    default: return info.compression == COMPRESSION_OJPEG;
    }
}

// Decodes the current directory with TIFFRGBAImageGet, one strip or tile row at a time so
// that a broken strip only loses its own rows (left white) and `stop` is honoured.
// *handled is false when the interface cannot render the page at all.
QImage DecodeRgba(TIFF* tif, uint32_t width, uint32_t height, std::stop_token stop, const Note& note,
                  bool* handled) {
    *handled = false;
    char message[1024] = {};
    if (!TIFFRGBAImageOK(tif, message)) {
        note(QStringLiteral("TIFFRGBAImageOK: %1").arg(QString::fromUtf8(message)));
        return {};
    }
    TIFFRGBAImage rgba{};
    if (!TIFFRGBAImageBegin(&rgba, tif, 1, message)) {
        note(QStringLiteral("TIFFRGBAImageBegin: %1").arg(QString::fromUtf8(message)));
        return {};
    }
    struct End {
        TIFFRGBAImage* image;
        ~End() { TIFFRGBAImageEnd(image); }
    } end{&rgba};
    *handled = true;
    // The stored raster, top row first: we apply the Orientation tag ourselves.
    rgba.req_orientation = ORIENTATION_TOPLEFT;
    rgba.orientation = ORIENTATION_TOPLEFT;

    const bool alpha = rgba.alpha != 0;
    QImage image(int(width), int(height), alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    if (image.isNull()) {
        note(QStringLiteral("DecodePage: not enough memory for %1 x %2 pixels").arg(width).arg(height));
        return {};
    }
    uint32_t band = 0;
    if (TIFFIsTiled(tif)) TIFFGetField(tif, TIFFTAG_TILELENGTH, &band);
    else TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &band);
    band = std::clamp<uint32_t>(band, 1, height);

    bool any = false;
    for (uint32_t y = 0; y < height; y += band) {
        if (stop.stop_requested()) return {};
        const uint32_t rows = std::min(band, height - y);
        auto* raster = reinterpret_cast<uint32_t*>(image.scanLine(int(y)));
        rgba.row_offset = int(y);
        rgba.col_offset = 0;
        if (!TIFFRGBAImageGet(&rgba, raster, width, rows)) {
            std::fill(raster, raster + size_t(rows) * width, 0xFFFFFFFFu);
            continue;
        }
        any = true;
        for (uint32_t* p = raster; p != raster + size_t(rows) * width; ++p) {
            const uint32_t v = *p;
            *p = alpha ? qRgba(TIFFGetR(v), TIFFGetG(v), TIFFGetB(v), TIFFGetA(v))
                       : qRgb(TIFFGetR(v), TIFFGetG(v), TIFFGetB(v));
        }
    }
    if (!any) {
        note(QStringLiteral("DecodePage: no strip or tile of the page could be decoded"));
        return {};
    }
    return image;
}

// Shows the stored raster as the Orientation tag says.
QImage Orient(QImage image, int orientation) {
    const QTransform quarter = QTransform().rotate(90);
    switch (orientation) {
    case 2: return std::move(image).mirrored(true, false);
    case 3: return std::move(image).mirrored(true, true);
    case 4: return std::move(image).mirrored(false, true);
    case 5: return image.transformed(quarter).mirrored(true, false);
    case 6: return image.transformed(quarter);
    case 7: return image.transformed(quarter).mirrored(false, true);
    case 8: return image.transformed(QTransform().rotate(270));
    default: return image;
    }
}

}  // namespace

struct TiffReader::Impl {
    explicit Impl(const QString& path) : log(lcImaging(), path, kMaxMessages) {}
    MessageLog log;  // declared before tif: outlives it

    std::mutex handleMutex;              // guards tif and currentOffset
    TiffPtr tif;
    uint64_t currentOffset = 0;          // offset of the directory loaded in tif, 0 when unknown
    std::vector<TiffPageInfo> pages;     // immutable after Open
    std::vector<uint64_t> offsets;

    void Add(const QString& line) { log.Add(line); }

    bool SelectPage(int page) {
        const uint64_t offset = offsets[size_t(page)];
        if (currentOffset == offset) return true;
        currentOffset = 0;
        TIFF* t = tif.get();
        if (!(TIFFSetDirectory(t, tdir_t(page)) && TIFFCurrentDirOffset(t) == offset) &&
            !(TIFFSetSubDirectory(t, offset) && TIFFCurrentDirOffset(t) == offset))
            return false;
        currentOffset = offset;
        // libtiff's libdeflate path can report a strip that inflates short of its end as
        // decoded while leaving its tail as it was; zlib decodes it right.
        uint16_t compression = COMPRESSION_NONE;
        TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
        if (compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE)
            TIFFSetField(t, TIFFTAG_DEFLATE_SUBCODEC, DEFLATE_SUBCODEC_ZLIB);
        return true;
    }
};

TiffReader::TiffReader(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}
TiffReader::~TiffReader() = default;

std::unique_ptr<TiffReader> TiffReader::Open(const QString& path, QString* error) {
    auto impl = std::make_unique<Impl>(path);
    // "m": read(), not mmap(): a file truncated under us must not raise SIGBUS.
    impl->tif = OpenTiff(path, "rm", &impl->log, tiffdetail::kMaxAlloc);
    if (!impl->tif) {
        if (error) {
            const QString said = impl->log.Text();
            *error = said.isEmpty() ? QStringLiteral("%1: not a readable TIFF file").arg(path) : said;
        }
        return nullptr;
    }
    TIFF* tif = impl->tif.get();
    // The main IFD chain; libtiff stops at the end, at a directory it cannot read and at a loop.
    do {
        if (int(impl->pages.size()) == kMaxPages) {
            impl->Add(QStringLiteral("Open: only the first %1 pages are listed").arg(kMaxPages));
            break;
        }
        impl->pages.push_back(ReadPageInfo(tif));
        impl->offsets.push_back(TIFFCurrentDirOffset(tif));
    } while (TIFFReadDirectory(tif));
    impl->currentOffset = 0;
    return std::unique_ptr<TiffReader>(new TiffReader(std::move(impl)));
}

int TiffReader::PageCount() const { return int(d->pages.size()); }

const TiffPageInfo& TiffReader::Info(int page) const {
    static const TiffPageInfo none;
    return page >= 0 && page < PageCount() ? d->pages[size_t(page)] : none;
}

QString TiffReader::Messages() const { return d->log.Text(); }

QImage TiffReader::DecodePage(int page, std::stop_token stop) {
    if (page < 0 || page >= PageCount()) {
        d->Add(QStringLiteral("DecodePage: there is no page %1").arg(page));
        return {};
    }
    const Note note = [this](const QString& line) { d->Add(line); };
    std::lock_guard lock(d->handleMutex);
    if (stop.stop_requested()) return {};
    if (!d->SelectPage(page)) {
        note(QStringLiteral("DecodePage: cannot read the directory of page %1").arg(page));
        return {};
    }
    TIFF* tif = d->tif.get();
    uint32_t width = 0, height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    if (width == 0 || height == 0 || qint64(width) * height > kMaxPixels) {
        note(QStringLiteral("DecodePage: page %1 has %2 x %3 pixels, more than the %4 the viewer decodes")
                 .arg(page).arg(width).arg(height).arg(kMaxPixels));
        return {};
    }
    const TiffPageInfo& info = d->pages[size_t(page)];
    QImage image;
    try {
        bool handled = false;
        if (NeedsRgbaInterface(info)) image = DecodeRgba(tif, width, height, stop, note, &handled);
        if (!handled && !stop.stop_requested()) image = tiffdetail::DecodeSamples(tif, stop, note);
        if (image.isNull() || stop.stop_requested()) return {};
        image = Orient(std::move(image), info.orientation);
    } catch (const std::bad_alloc&) {
        note(QStringLiteral("DecodePage: out of memory on page %1").arg(page));
        return {};
    }
    if (image.isNull()) note(QStringLiteral("DecodePage: not enough memory to orient page %1").arg(page));
    return image;
}

}  // namespace nv
