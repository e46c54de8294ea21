// Over every file of the corpus, good and bad, and every fuzz regression input, the real
// write-back with the first and the last page turned either keeps everything libtiff reads
// from the file (every page, each unturned page's compressed data byte for byte, every
// reduced-resolution image) or is refused with the file left byte for byte as it was.

#include "FakeWindow.h"
#include "FileReplace.h"
#include "FreshHome.h"
#include "WriteBack.h"
#include "mvImage.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <tiffio.h>

#include <memory>
#include <set>
#include <vector>

namespace {

struct Directory {
    std::vector<QByteArray> chunks;  // each strip or tile as stored; empty where it cannot be read
};

struct Page {
    Directory page;
    std::vector<Directory> reduced;  // every image its SubIFDs lead to, in their order
};

void DropMessage(thandle_t, const char*, const char*, va_list) {}

std::unique_ptr<TIFF, void (*)(TIFF*)> Open(const QString& path, const char* mode) {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandlerExt(DropMessage);
    TIFFSetWarningHandlerExt(DropMessage);
    return {TIFFOpen(QFile::encodeName(path).constData(), mode), [](TIFF* t) {
                if (t) TIFFClose(t);
            }};
}

Directory ReadChunks(TIFF* t, uint64_t fileSize) {
    Directory d;
    const bool tiled = TIFFIsTiled(t);
    const uint32_t count = tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
    for (uint32_t i = 0; i < std::min<uint32_t>(count, 4096); ++i) {
        const uint64_t offset = TIFFGetStrileOffset(t, i), bytes = TIFFGetStrileByteCount(t, i);
        QByteArray data;
        if (offset > 0 && bytes > 0 && bytes <= fileSize && offset <= fileSize - bytes) {
            data.resize(qsizetype(bytes));
            const tmsize_t read = tiled ? TIFFReadRawTile(t, i, data.data(), tmsize_t(bytes))
                                        : TIFFReadRawStrip(t, i, data.data(), tmsize_t(bytes));
            if (read != tmsize_t(bytes)) data.clear();
        }
        d.chunks.push_back(data);
    }
    return d;
}

// The pages libtiff reads, directory after directory as its own tools do (a count of pages
// in the default mode, their chunks as the file gives their sizes).
int LibtiffPages(const QString& path) {
    const auto tif = Open(path, "r");
    if (!tif) return 0;
    int pages = 1;
    while (TIFFReadDirectory(tif.get())) ++pages;
    return pages;
}

std::vector<Page> ReadPages(const QString& path, int pages) {
    std::vector<Page> all;
    const auto tif = Open(path, "rO");
    if (!tif) return all;
    TIFF* t = tif.get();
    const uint64_t size = uint64_t(QFile(path).size());
    std::vector<uint64_t> offsets;
    for (int p = 0; p < pages; ++p) {
        if (p > 0 && !(TIFFSetSubDirectory(t, offsets.back()) && TIFFReadDirectory(t))) break;
        offsets.push_back(TIFFCurrentDirOffset(t));
        Page page;
        page.page = ReadChunks(t, size);
        uint16_t count = 0;
        uint64_t* places = nullptr;
        std::vector<uint64_t> subs;
        if (TIFFGetField(t, TIFFTAG_SUBIFD, &count, &places) && places) subs.assign(places, places + count);
        // Each entry may start a chain of reduced images, linked as pages are.
        for (const uint64_t head : subs) {
            if (!TIFFSetSubDirectory(t, head)) {
                page.reduced.emplace_back();
                continue;
            }
            std::set<uint64_t> seen{head};
            do {
                page.reduced.push_back(ReadChunks(t, size));
            } while (TIFFReadDirectory(t) && seen.insert(TIFFCurrentDirOffset(t)).second);
        }
        all.push_back(std::move(page));
        if (!subs.empty() && !TIFFSetSubDirectory(t, offsets.back())) break;
    }
    return all;
}

void ExpectSameChunks(const Directory& before, const Directory& after) {
    ASSERT_EQ(after.chunks.size(), before.chunks.size());
    for (size_t i = 0; i < before.chunks.size(); ++i)
        if (!before.chunks[i].isEmpty()) {
            EXPECT_EQ(after.chunks[i], before.chunks[i]) << "chunk " << i;
        }
}

QStringList Inputs() {
    QStringList files;
    const QString corpus = nvtest::CorpusDir();
    const QStringList roots = {corpus.isEmpty() ? QString() : corpus + QStringLiteral("/good"),
                               corpus.isEmpty() ? QString() : corpus + QStringLiteral("/bad"),
                               QStringLiteral(NORVALE_FUZZ_INPUTS)};
    for (const QString& root : roots) {
        if (root.isEmpty() || !QDir(root).exists()) continue;
        QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) files << it.next();
    }
    files.sort();
    return files;
}

enum class Outcome { Skipped, Written, Refused };

// One input through the write-back, as doc.tif in dir.
Outcome WriteBackOne(const QString& input, const QTemporaryDir& dir) {
    const QString file = dir.filePath(QStringLiteral("doc.tif"));
    QFile::remove(file);
    if (!QFile::copy(input, file)) {
        ADD_FAILURE() << "cannot copy";
        return Outcome::Skipped;
    }
    QFile(file).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    QFile original(file);
    if (!original.open(QIODevice::ReadOnly)) return Outcome::Skipped;
    const QByteArray bytes = original.readAll();
    original.close();
    const int pages = LibtiffPages(file);
    const std::vector<Page> before = ReadPages(file, pages);

    nvtest::FakeWindow window(64, 64);
    mvImage image(&window);
    const auto stamp = nv::FileStamp::Of(file);
    if (!stamp || !image.Load(file) || image.PageCount() == 0) return Outcome::Skipped;
    const int last = int(image.PageCount()) - 1;
    image.SelectPage(0);
    image.RotateRight();
    if (last > 0) {
        image.SelectPage(last);
        image.RotateRight();
    }
    QString why;
    if (!nv::WriteRotationsBack(image, file, *stamp, nullptr, &why)) {
        EXPECT_FALSE(why.isEmpty());
        std::printf("refused %s: %s\n", qPrintable(QFileInfo(input).fileName()), qPrintable(why.simplified()));
        QFile kept(file);
        EXPECT_TRUE(kept.open(QIODevice::ReadOnly) && kept.readAll() == bytes)
            << "refused (" << qPrintable(why) << ") but the file changed";
        return Outcome::Refused;
    }
    EXPECT_GE(LibtiffPages(file), pages) << "pages lost";
    const std::vector<Page> after = ReadPages(file, pages);
    EXPECT_EQ(after.size(), before.size());
    for (size_t p = 0; p < std::min(before.size(), after.size()); ++p) {
        SCOPED_TRACE(p);
        EXPECT_EQ(after[p].reduced.size(), before[p].reduced.size()) << "reduced images lost";
        if (p == 0 || int(p) == last) continue;
        ExpectSameChunks(before[p].page, after[p].page);
        for (size_t s = 0; s < std::min(before[p].reduced.size(), after[p].reduced.size()); ++s)
            ExpectSameChunks(before[p].reduced[s], after[p].reduced[s]);
    }
    return Outcome::Written;
}

// Without the corpus, the fuzz inputs alone.
TEST(WriteBackKeepsEveryPage, OrIsRefusedAndTheFileKeptOverTheCorpusAndFuzzInputs) {
    const QStringList inputs = Inputs();
    ASSERT_FALSE(inputs.isEmpty());
    QTemporaryDir dir;
    int written = 0, refused = 0;
    for (const QString& input : inputs) {
        SCOPED_TRACE(qPrintable(input));
        const Outcome outcome = WriteBackOne(input, dir);
        written += outcome == Outcome::Written;
        refused += outcome == Outcome::Refused;
    }
    std::printf("%lld inputs: %d written back, %d refused, the rest not shown\n", qlonglong(inputs.size()), written,
                refused);
}

}  // namespace
