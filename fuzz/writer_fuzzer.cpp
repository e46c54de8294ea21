// The page writer on any bytes: the pages of the input are written into a new file, some
// of them turned, and the new file is read back. Every page written is there, in order; a
// turned page has its sides swapped (quarter turns) and, where the compression loses
// nothing, exactly the pixels of the source turned; an unturned page has the very strips
// or tiles of the source.

#include "ChunkData.h"
#include "MemoryFile.h"
#include "TiffHandle.h"
#include "TiffReader.h"
#include "TiffWriter.h"

#include <QTransform>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

namespace {

[[noreturn]] void Fail(const char* what, int page) {
    std::fprintf(stderr, "output page %d: %s\n", page, what);
    std::abort();
}

int Quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// The stored strips or tiles of one page, their places read as the viewer and the writer read
// them; nothing when they cannot all be read within `limit` bytes each.
std::optional<std::vector<QByteArray>> RawChunks(const QString& path, int page, qint64 limit) {
    // "O" as the viewer and the writer read a page: libtiff keeps the byte counts of the file.
    const nv::TiffPtr tif = nv::OpenTiff(path, "rmO", Quiet, Quiet, nullptr, tmsize_t(1) << 26);
    if (!tif || !TIFFSetDirectory(tif.get(), tdir_t(page))) return std::nullopt;
    TIFF* t = tif.get();
    nv::LoadChunkPlaces(t);
    const bool tiled = TIFFIsTiled(t);
    const uint32_t count = tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
    std::vector<QByteArray> chunks;
    chunks.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        // A chunk with no place in the file (offset 0) holds nothing: the viewer shows it white.
        const uint64_t size = TIFFGetStrileByteCount(t, i);
        if (TIFFGetStrileOffset(t, i) == 0 || size == 0) {
            chunks.emplace_back();
            continue;
        }
        if (size > uint64_t(limit)) return std::nullopt;
        QByteArray chunk(qsizetype(size), Qt::Uninitialized);
        const tmsize_t read = tiled ? TIFFReadRawTile(t, i, chunk.data(), tmsize_t(chunk.size()))
                                    : TIFFReadRawStrip(t, i, chunk.data(), tmsize_t(chunk.size()));
        if (read < 0) return std::nullopt;
        chunk.truncate(qsizetype(read));
        chunks.push_back(chunk);
    }
    return chunks;
}

// Compressions whose pixels come back exactly as they went in.
bool Lossless(int compression) {
    switch (compression) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 8:
    case 32773:
    case 32946:
    case 34925:
    case 50000: return true;
    default: return false;
    }
}

uint64_t Hash(const uint8_t* data, size_t size) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211ull;
    return h;
}

QImage Comparable(const QImage& image) { return image.convertToFormat(QImage::Format_ARGB32_Premultiplied); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The writer refuses a source it cannot tell from its output: the output has a real name.
    static const nvfuzz::ScratchFile output;
    const nvfuzz::MemoryFile source(data, size);
    if (!source.ok()) return 0;
    const auto reader = nv::TiffReader::Open(source.path());
    if (!reader) return 0;

    // Which pages are turned, and how, follows from the input, so that a finding replays.
    uint64_t turns = Hash(data, size);
    // Turning costs time in proportion to the samples, and a page may declare tens of
    // thousands a pixel: larger pages are copied, which keeps each run short.
    constexpr qint64 kMaxTurnedPixels = qint64(1) << 22;
    constexpr qint64 kMaxTurnedBits = qint64(1) << 27;
    struct Written {
        int page;
        int angle;
    };
    std::vector<Written> written;
    QString error;
    auto writer = nv::TiffPageWriter::Create(output.path(), false, &error);
    if (!writer) return 0;
    for (int page = 0; page < reader->PageCount(); ++page, turns = turns >> 2 | turns << 62) {
        const nv::TiffPageInfo& info = reader->Info(page);
        const qint64 pixels = qint64(info.width) * info.height;
        const bool small =
            pixels <= kMaxTurnedPixels && pixels * info.samplesPerPixel * info.bitsPerSample <= kMaxTurnedBits;
        const int angle = small ? int(turns & 3) * 90 : 0;
        if (writer->AppendPage(source.path(), page, angle, &error)) written.push_back({page, angle});
    }
    if (!writer->Close(&error)) return 0;
    writer.reset();

    const auto back = nv::TiffReader::Open(output.path());
    if (!back) Fail("the new file does not open", 0);
    if (back->PageCount() != int(written.size())) Fail("the new file has another number of pages", back->PageCount());
    for (int out = 0; out < int(written.size()); ++out) {
        const auto [page, angle] = written[size_t(out)];
        const nv::TiffPageInfo& from = reader->Info(page);
        const nv::TiffPageInfo& to = back->Info(out);
        const bool quarter = angle % 180 != 0;
        if ((quarter ? to.height : to.width) != from.width || (quarter ? to.width : to.height) != from.height)
            Fail("the page's size does not match its turn", out);
        if (angle == 0) {
            const auto before = RawChunks(source.path(), page, qint64(size));
            if (before && RawChunks(output.path(), out, qint64(size)) != before)
                Fail("an unturned page's data changed", out);
        } else if (Lossless(from.compression)) {
            const QImage shown = reader->DecodePage(page);
            if (shown.isNull()) continue;
            const QImage turned = back->DecodePage(out);
            if (Comparable(turned) != Comparable(shown.transformed(QTransform().rotate(angle))))
                Fail("a turned page's pixels are not the source's turned", out);
        }
    }
    return 0;
}
