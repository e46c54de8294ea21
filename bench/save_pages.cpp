// Saves pages of a TIFF file as a new one through File > Save Pages in the real window (on the
// offscreen platform, the dialog answered as a user would), then holds the new file against
// the source with libtiff alone: each saved page's compression, size and layout, and every
// compressed strip or tile byte for byte.
//
//   save_pages IN OUT [PAGES]     PAGES as a user types them ("1-3,7"); every page by default
//
// Prints one line per page and a summary; exit status 1 when the pages were not saved or any
// saved page differs from its source page.

#include "BenchMain.h"
#include "CMainFrame.h"
#include "CNorvaleViewerApp.h"
#include "Commands.h"
#include "Dialogs.h"
#include "PageRange.h"
#include "TiffHandle.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <tiffio.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Answers Save Pages with the pages and file name given; prints any message it is shown.
class Answers : public CDesktopDialogs {
public:
    Answers(QString pages, QString fileName) : m_pages(std::move(pages)), m_fileName(std::move(fileName)) {}
    bool ChooseSavePages(QWidget*, int, int, SavePagesChoice* choice) override {
        choice->pages = m_pages;
        choice->fileName = m_fileName;
        return true;
    }
    void ShowMessage(QWidget*, const QString& text, const QString&, QMessageBox::Icon) override {
        std::fprintf(stderr, "message: %s\n", qPrintable(text));
        ++messages;
    }
    int messages = 0;

private:
    QString m_pages, m_fileName;
};

using Tiff = std::unique_ptr<TIFF, void (*)(TIFF*)>;

Tiff OpenTiff(const QString& path) { return {TIFFOpen(QFile::encodeName(path).constData(), "rm"), TIFFClose}; }

template <typename T>
T Field(TIFF* tif, uint32_t tag, T fallback = {}) {
    T value = fallback;
    TIFFGetFieldDefaulted(tif, tag, &value);
    return value;
}

struct Comparison {
    tstrile_t chunks = 0;
    tstrile_t same = 0;
    uint64_t bytes = 0;
    QString difference;  // of the layout; empty when it is the same
};

// Page `from` of source against page `to` of copy: the fields that say how the compressed
// data is laid out and decoded, then each strip or tile's raw bytes.
Comparison Compare(TIFF* source, tdir_t from, TIFF* copy, tdir_t to) {
    Comparison result;
    if (!TIFFSetDirectory(source, from) || !TIFFSetDirectory(copy, to)) {
        result.difference = QStringLiteral("page not found");
        return result;
    }
    const struct {
        const char* name;
        uint32_t tag;
    } layout[] = {{"width", TIFFTAG_IMAGEWIDTH},
                  {"height", TIFFTAG_IMAGELENGTH},
                  {"rows per strip", TIFFTAG_ROWSPERSTRIP},
                  {"tile width", TIFFTAG_TILEWIDTH},
                  {"tile height", TIFFTAG_TILELENGTH},
                  {"orientation", TIFFTAG_ORIENTATION}};
    const bool tiled = TIFFIsTiled(source);
    for (const auto& field : layout)
        // A tiled page's rows per strip, when it has one, says nothing.
        if ((!tiled || field.tag != TIFFTAG_ROWSPERSTRIP) &&
            Field<uint32_t>(source, field.tag) != Field<uint32_t>(copy, field.tag))
            result.difference += QStringLiteral("%1 differs; ").arg(QLatin1String(field.name));
    const struct {
        const char* name;
        uint32_t tag;
    } samples[] = {{"compression", TIFFTAG_COMPRESSION},
                   {"bits per sample", TIFFTAG_BITSPERSAMPLE},
                   {"samples per pixel", TIFFTAG_SAMPLESPERPIXEL},
                   {"planar configuration", TIFFTAG_PLANARCONFIG},
                   {"photometric", TIFFTAG_PHOTOMETRIC},
                   {"fill order", TIFFTAG_FILLORDER},
                   {"predictor", TIFFTAG_PREDICTOR}};
    for (const auto& field : samples)
        if (Field<uint16_t>(source, field.tag) != Field<uint16_t>(copy, field.tag))
            result.difference += QStringLiteral("%1 differs; ").arg(QLatin1String(field.name));
    if (tiled != bool(TIFFIsTiled(copy))) result.difference += QStringLiteral("tiling differs; ");
    const auto chunks = [tiled](TIFF* tif) { return tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif); };
    result.chunks = chunks(source);
    if (chunks(copy) != result.chunks) result.difference += QStringLiteral("chunk count differs; ");
    if (!result.difference.isEmpty()) return result;
    for (tstrile_t chunk = 0; chunk < result.chunks; ++chunk) {
        const uint64_t size = TIFFGetStrileByteCount(source, chunk);
        if (TIFFGetStrileByteCount(copy, chunk) != size) continue;
        std::vector<uint8_t> a(size), b(size);
        const tmsize_t readA = tiled ? TIFFReadRawTile(source, chunk, a.data(), tmsize_t(size))
                                     : TIFFReadRawStrip(source, chunk, a.data(), tmsize_t(size));
        const tmsize_t readB = tiled ? TIFFReadRawTile(copy, chunk, b.data(), tmsize_t(size))
                                     : TIFFReadRawStrip(copy, chunk, b.data(), tmsize_t(size));
        if (readA != readB || (size > 0 && std::memcmp(a.data(), b.data(), size) != 0)) continue;
        ++result.same;
        result.bytes += size;
    }
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: %s IN OUT [PAGES]\n", argv[0]);
        return 2;
    }
    nvbench::Bench bench(argc, argv);

    const QString in = QString::fromLocal8Bit(argv[1]), out = QString::fromLocal8Bit(argv[2]);
    const int count = nv::TiffPageCount(in);
    if (count <= 0) {
        std::fprintf(stderr, "%s: not a readable TIFF file\n", argv[1]);
        return 1;
    }
    const QString typed = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QStringLiteral("1-%1").arg(count);
    QString why;
    const std::vector<int> pages = nv::ParsePageRange(typed, count, &why);
    if (pages.empty()) {
        std::fprintf(stderr, "%s\n", qPrintable(why));
        return 2;
    }

    Answers answers(typed, out);
    CNorvaleViewerApp app;
    app.SetDialogs(&answers);
    if (!app.InitInstance({QStringLiteral("norvale-viewer"), in})) return 1;
    CMainFrame* frame = app.mainFrame();
    QApplication::processEvents();
    QFile::remove(out);
    QElapsedTimer timer;
    timer.start();
    frame->action(ID_FILE_SAVEPAGES)->trigger();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    frame->close();
    app.ExitInstance(0);
    if (answers.messages > 0 || !QFile::exists(out)) {
        std::fprintf(stderr, "%s: not saved\n", argv[2]);
        return 1;
    }

    const Tiff source = OpenTiff(in), copy = OpenTiff(out);
    if (!source || !copy) return 1;
    const int saved = TIFFNumberOfDirectories(copy.get());
    bool same = saved == int(pages.size());
    uint64_t chunks = 0, identical = 0, bytes = 0;
    for (size_t i = 0; i < pages.size() && i < size_t(saved); ++i) {
        const Comparison c = Compare(source.get(), tdir_t(pages[i]), copy.get(), tdir_t(i));
        chunks += c.chunks;
        identical += c.same;
        bytes += c.bytes;
        const bool ok = c.difference.isEmpty() && c.same == c.chunks;
        same = same && ok;
        std::printf("page %d -> %zu: %u of %u %s identical%s%s\n", pages[i] + 1, i + 1, c.same, c.chunks,
                    TIFFIsTiled(source.get()) ? "tiles" : "strips", ok ? "" : "; DIFFERS: ", qPrintable(c.difference));
    }
    std::printf(
        "%s: %zu pages saved in %.3f s (%d in the new file), %llu of %llu compressed chunks identical "
        "(%.1f MiB)%s\n",
        argv[1], pages.size(), seconds, saved, static_cast<unsigned long long>(identical),
        static_cast<unsigned long long>(chunks), double(bytes) / 1048576.0, same ? "" : "; DIFFERENCES");
    return same ? 0 : 1;
}
