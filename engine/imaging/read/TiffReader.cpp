#include "TiffReader.h"

#include "MessageLog.h"
#include "TiffFacts.h"
#include "TiffHandle.h"
#include "TiffRegion.h"
#include "TileGrid.h"

#include <QStringList>
#include <QTransform>

#include <tiffio.h>

#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <new>
#include <optional>

namespace nv {
namespace {

using tiffdetail::DirectoryDecoder;
using tiffdetail::Note;

constexpr int kMaxMessages = 500;  // distinct message lines kept at most
constexpr uint32_t kMaxReducedImages = 32;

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

// A libtiff handle with the directory it has loaded and the decoder set up for it.
struct Handle {
    TiffPtr tif;
    uint64_t offset = 0;
    std::unique_ptr<DirectoryDecoder> decoder;
};

// A reduced-resolution image the file holds for a page, and the level it serves.
struct Reduced {
    int level;
    uint64_t offset;
};

struct PageState {
    TiffPageInfo info;
    std::vector<Reduced> reduced;  // finest first
};

}  // namespace

struct TiffReader::Impl {
    explicit Impl(const QString& file) : path(file), log(lcImaging(), file, kMaxMessages) {}

    const QString path;
    struct stat opened {};  // the file as its directories were read
    std::atomic<bool> changeNoted{false};
    MessageLog log;                 // declared before the handles: outlives them
    std::vector<uint64_t> offsets;  // of the pages, immutable after Open

    mutable std::mutex handleMutex;                // guards handles
    std::vector<std::unique_ptr<Handle>> handles;  // free ones

    mutable std::mutex pageMutex;  // guards pages and ranges
    mutable std::map<int, PageState> pages;
    std::map<uint64_t, tiffdetail::ValueRange> ranges;  // by directory
    std::mutex rangeMutex;                              // one page range worked out at a time

    void Add(const QString& line) { log.Add(line); }

    Note NoteFn() {
        return [this](const QString& line) { Add(line); };
    }

    TiffPtr OpenHandle() {
        // "m": read(), not mmap(): a file truncated under us must not raise SIGBUS.
        // "O": strip and tile offsets are read when needed, never allocated by the count
        // the file claims.
        return OpenTiff(path, "rmO", &log, tiffdetail::kMaxAlloc);
    }

    // A handle on the directory at `offset`, from the free ones or newly opened; null when
    // the directory cannot be read.
    std::unique_ptr<Handle> Checkout(uint64_t offset) {
        std::unique_ptr<Handle> handle;
        {
            std::lock_guard lock(handleMutex);
            auto it =
                std::find_if(handles.begin(), handles.end(), [offset](const auto& h) { return h->offset == offset; });
            if (it == handles.end() && !handles.empty()) it = handles.end() - 1;
            if (it != handles.end()) {
                handle = std::move(*it);
                handles.erase(it);
            }
        }
        if (!handle) {
            handle = std::make_unique<Handle>();
            handle->tif = OpenHandle();
            if (!handle->tif) return nullptr;
            handle->offset = TIFFCurrentDirOffset(handle->tif.get());
        }
        if (handle->offset != offset) {
            handle->decoder.reset();
            handle->offset = 0;
            TIFF* tif = handle->tif.get();
            // By offset: constant time for any page, where selecting by number walks the chain.
            if (!TIFFSetSubDirectory(tif, offset) || TIFFCurrentDirOffset(tif) != offset) {
                Return(std::move(handle));
                return nullptr;
            }
            handle->offset = offset;
        }
        if (!Unchanged(handle->tif.get())) {
            // Strips of a new version read through the directories of the old one would draw a
            // mix of both, or garbage: nothing more is decoded from this file. The handle goes.
            if (!changeNoted.exchange(true)) Add(QStringLiteral("Decode: the file changed on disk since it was read"));
            return nullptr;
        }
        return handle;
    }

    // The file a handle reads is the one whose directories were read, as it was then: the
    // same file (not another one that took its name since) of the same size and time.
    bool Unchanged(TIFF* tif) const {
        struct stat now {};
        const int fd = TIFFFileno(tif);
        if (fd < 0 || ::fstat(fd, &now) != 0) return false;
        return now.st_dev == opened.st_dev && now.st_ino == opened.st_ino && now.st_size == opened.st_size &&
               now.st_mtim.tv_sec == opened.st_mtim.tv_sec && now.st_mtim.tv_nsec == opened.st_mtim.tv_nsec;
    }

    void Return(std::unique_ptr<Handle> handle) {
        if (!handle) return;
        std::lock_guard lock(handleMutex);
        handles.push_back(std::move(handle));
    }

    DirectoryDecoder* DecoderOf(Handle& handle) {
        if (!handle.decoder) handle.decoder = DirectoryDecoder::Make(handle.tif.get(), NoteFn());
        return handle.decoder.get();
    }

    const PageState* State(int page) {
        if (page < 0 || page >= int(offsets.size())) return nullptr;
        {
            std::lock_guard lock(pageMutex);
            if (const auto it = pages.find(page); it != pages.end()) return &it->second;
        }
        PageState state;
        auto handle = Checkout(offsets[size_t(page)]);
        if (!handle) {
            Add(QStringLiteral("Info: cannot read the directory of page %1").arg(page));
        } else {
            state.info = ReadPageInfo(handle->tif.get());
            state.reduced = ReadReduced(*handle, state.info);
        }
        Return(std::move(handle));
        std::lock_guard lock(pageMutex);
        return &pages.emplace(page, state).first->second;  // a racing reader's result wins
    }

    // SubIFDs marked as reduced images whose size is that of a level of the page.
    std::vector<Reduced> ReadReduced(Handle& handle, const TiffPageInfo& info) {
        TIFF* tif = handle.tif.get();
        uint16_t count = 0;
        uint64_t* list = nullptr;
        if (!TIFFGetField(tif, TIFFTAG_SUBIFD, &count, &list) || !list || count == 0) return {};
        const std::vector<uint64_t> subs(list, list + std::min<uint32_t>(count, kMaxReducedImages));
        const int width = info.StoredWidth(), height = info.StoredHeight();
        const int levels = LevelCount(width, height);
        std::vector<Reduced> found;
        for (const uint64_t offset : subs) {
            handle.decoder.reset();
            handle.offset = 0;
            if (!TIFFSetSubDirectory(tif, offset)) continue;
            handle.offset = TIFFCurrentDirOffset(tif);
            uint32_t type = 0, w = 0, h = 0;
            TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &type);
            TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
            TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
            if (!(type & FILETYPE_REDUCEDIMAGE)) continue;
            for (int level = 1; level <= levels + 8; ++level) {
                if (std::abs(qint64(LevelExtent(width, level)) - w) <= 1 &&
                    std::abs(qint64(LevelExtent(height, level)) - h) <= 1) {
                    found.push_back({level, offset});
                    break;
                }
            }
        }
        std::sort(found.begin(), found.end(), [](const Reduced& a, const Reduced& b) { return a.level < b.level; });
        return found;
    }

    // The directory that serves a level of a page, and how much coarser the level is.
    std::pair<uint64_t, int> Source(int page, int level) {
        const PageState* state = State(page);
        uint64_t offset = offsets[size_t(page)];
        int shift = level;
        if (state)
            for (const Reduced& r : state->reduced)
                if (r.level <= level) offset = r.offset, shift = level - r.level;
        return {offset, shift};
    }

    std::optional<tiffdetail::ValueRange> Range(uint64_t offset, DirectoryDecoder& decoder, std::stop_token stop) {
        std::lock_guard once(rangeMutex);
        {
            std::lock_guard lock(pageMutex);
            if (const auto it = ranges.find(offset); it != ranges.end()) return it->second;
        }
        const auto range = decoder.ScanRange(stop);
        if (range) {
            std::lock_guard lock(pageMutex);
            ranges[offset] = *range;
        }
        return range;
    }
};

TiffReader::TiffReader(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}
TiffReader::~TiffReader() = default;

std::unique_ptr<TiffReader> TiffReader::Open(const QString& path, QString* error) {
    auto impl = std::make_unique<Impl>(path);
    auto first = std::make_unique<Handle>();
    first->tif = impl->OpenHandle();
    if (!first->tif) {
        if (error) {
            const QString said = impl->log.Text();
            *error = said.isEmpty() ? QStringLiteral("%1: not a readable TIFF file").arg(path) : said;
        }
        return nullptr;
    }
    first->offset = TIFFCurrentDirOffset(first->tif.get());
    if (::fstat(TIFFFileno(first->tif.get()), &impl->opened) != 0) return nullptr;
    TiffChain chain = TiffDirectoryChain(path, kMaxTiffPages);
    impl->offsets = std::move(chain.offsets);
    if (chain.capped) impl->Add(QStringLiteral("Open: only the first %1 pages are listed").arg(kMaxTiffPages));
    if (chain.looped) impl->Add(QStringLiteral("Open: the chain of pages loops back; it ends there"));
    if (chain.broken) impl->Add(QStringLiteral("Open: the chain of pages breaks off; it ends there"));
    if (impl->offsets.empty() || impl->offsets.front() != first->offset) impl->offsets.assign(1, first->offset);
    impl->Return(std::move(first));
    impl->State(0);
    return std::unique_ptr<TiffReader>(new TiffReader(std::move(impl)));
}

int TiffReader::PageCount() const { return int(d->offsets.size()); }

TiffPageInfo TiffReader::Info(int page) const {
    const PageState* state = d->State(page);
    return state ? state->info : TiffPageInfo{};
}

QString TiffReader::Messages() const { return d->log.Text(); }

uint64_t TiffReader::DecodeLevel(int page, int level, const QRect& area, int bandRows, const Deliver& deliver,
                                 std::stop_token stop) {
    if (page < 0 || page >= PageCount() || area.isEmpty()) return 0;
    const auto [offset, shift] = d->Source(page, level);
    std::unique_ptr<Handle> handle = d->Checkout(offset);
    if (!handle) {
        d->Add(QStringLiteral("DecodeLevel: cannot read the directory of page %1").arg(page));
        return 0;
    }
    std::vector<std::unique_ptr<Handle>> extra;
    uint64_t rows = 0;
    try {
        DirectoryDecoder* decoder = d->DecoderOf(*handle);
        if (decoder && decoder->NeedsRange()) {
            if (const auto range = d->Range(offset, *decoder, stop)) decoder->SetRange(*range);
            else decoder = nullptr;  // stopped
        }
        if (decoder) {
            const auto more = [&, directory = offset](int count) {
                std::vector<TIFF*> tifs;
                for (int i = 0; i < count; ++i) {
                    auto next = d->Checkout(directory);
                    if (!next) break;
                    tifs.push_back(next->tif.get());
                    extra.push_back(std::move(next));
                }
                return tifs;
            };
            rows = decoder->Decode({shift, area, bandRows, deliver, stop}, more);
        }
    } catch (const std::bad_alloc&) {
        d->Add(QStringLiteral("DecodeLevel: out of memory on page %1").arg(page));
        handle->decoder.reset();
    }
    // libtiff's old-style JPEG codec goes on from where its last decode left the stream:
    // a second decode on the same handle would put rows in the wrong places. Its directory
    // is read again, which starts the codec afresh, before the handle's next use.
    uint16_t compression = COMPRESSION_NONE;
    if (TIFFGetFieldDefaulted(handle->tif.get(), TIFFTAG_COMPRESSION, &compression) &&
        compression == COMPRESSION_OJPEG) {
        handle->decoder.reset();
        handle->offset = 0;
    }
    for (auto& h : extra) d->Return(std::move(h));
    d->Return(std::move(handle));
    return rows;
}

TiffLevelGrid TiffReader::LevelGrid(int page, int level) {
    if (page < 0 || page >= PageCount()) return {};
    const auto [offset, shift] = d->Source(page, level);
    const int base = level - shift;
    std::unique_ptr<Handle> handle = d->Checkout(offset);
    TiffLevelGrid grid;
    if (handle) {
        if (DirectoryDecoder* decoder = d->DecoderOf(*handle)) {
            grid.chunkWidth = qint64(decoder->ChunkWidth()) << base;
            grid.chunkHeight = qint64(decoder->ChunkHeight()) << base;
            grid.tiled = decoder->Tiled();
            grid.streamsRows = decoder->StreamsRows();
        }
    }
    d->Return(std::move(handle));
    return grid;
}

bool TiffReader::Probe(int page) {
    if (page < 0 || page >= PageCount()) return false;
    const uint64_t offset = d->offsets[size_t(page)];
    std::unique_ptr<Handle> handle = d->Checkout(offset);
    if (!handle) return false;
    DirectoryDecoder* decoder = d->DecoderOf(*handle);
    const DirectoryDecoder::ChunkSurvey survey =
        decoder ? decoder->SurveyChunks(kProbeSurvey) : DirectoryDecoder::ChunkSurvey{};
    const bool tiled = decoder && decoder->Tiled();
    d->Return(std::move(handle));
    if (!decoder) return false;
    const QString kind = tiled ? QStringLiteral("tile") : QStringLiteral("strip");
    if (survey.withData.empty()) {
        if (!survey.searchedAll) return true;  // what lies further is found out when it is shown
        if (survey.pastEnd) {
            d->Add(QStringLiteral("Probe: every %1 of page %2 with data lies past the end of the file")
                       .arg(kind)
                       .arg(page));
            return false;
        }
        // Strips or tiles left out on purpose (offset and byte count 0, as GIS tools write
        // pages nothing was drawn on): a blank page, not a broken one.
        d->Add(QStringLiteral("Probe: page %1 holds no %2 with data; it is shown blank").arg(page).arg(kind));
        return true;
    }
    // A damaged strip or tile is shown white like a missing one: the page counts as soon as
    // one of a few, spread over it, decodes. The first row of each tells.
    const size_t count = survey.withData.size();
    const size_t tries = std::min<size_t>(count, kProbeChunks);
    for (size_t k = 0; k < tries; ++k) {
        const QRect chunk = survey.withData[tries == 1 ? 0 : k * (count - 1) / (tries - 1)];
        const QRect row(chunk.x(), chunk.y(), std::min(chunk.width(), kTileSize), 1);
        if (DecodeLevel(page, 0, row, 0, [](const QImage&, QPoint) {}) > 0) return true;
        d->Add(QStringLiteral("Probe: the %1 at (%2, %3) of page %4 does not decode; it is shown white")
                   .arg(kind)
                   .arg(chunk.x())
                   .arg(chunk.y())
                   .arg(page));
    }
    return false;
}

QImage TiffReader::DecodePage(int page, std::stop_token stop) {
    if (page < 0 || page >= PageCount()) {
        d->Add(QStringLiteral("DecodePage: there is no page %1").arg(page));
        return {};
    }
    const TiffPageInfo info = Info(page);
    const qint64 pixels = qint64(info.width) * info.height;
    if (info.width <= 0 || info.height <= 0 || pixels > kMaxPixels) {
        d->Add(QStringLiteral("DecodePage: page %1 has %2 x %3 pixels, more than the %4 decoded in one piece")
                   .arg(page)
                   .arg(info.width)
                   .arg(info.height)
                   .arg(kMaxPixels));
        return {};
    }
    QImage image;
    const QRect whole(0, 0, info.StoredWidth(), info.StoredHeight());
    try {
        const uint64_t rows = DecodeLevel(
            page, 0, whole, 0, [&](const QImage& band, QPoint) { image = band; }, stop);
        if (stop.stop_requested()) return {};
        if (rows == 0 || image.isNull()) {
            d->Add(QStringLiteral("DecodePage: no row of page %1 could be decoded").arg(page));
            return {};
        }
        image = Turned(std::move(image), FromOrientation(info.orientation));
    } catch (const std::bad_alloc&) {
        d->Add(QStringLiteral("DecodePage: out of memory on page %1").arg(page));
        return {};
    }
    if (image.isNull()) d->Add(QStringLiteral("DecodePage: not enough memory to orient page %1").arg(page));
    return image;
}

}  // namespace nv
