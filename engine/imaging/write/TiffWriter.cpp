#include "TiffWriter.h"

#include "BufferedTiff.h"
#include "ChunkData.h"
#include "CodecPolicy.h"
#include "JpegTurn.h"
#include "MessageLog.h"
#include "PageTags.h"
#include "RawCopy.h"
#include "SampleTurn.h"
#include "TiffFacts.h"
#include "TiffHandle.h"
#include "WriteSamples.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <tiffio.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <utility>

#include <new>
#include <unordered_set>

namespace nv {
namespace {

using writer::Output;
using writer::PageWork;

constexpr int kMaxMessages = 200;                  // distinct libtiff lines kept per handle and call
constexpr tmsize_t kMaxAlloc = tmsize_t(1) << 30;  // any single allocation libtiff makes
constexpr size_t kMaxReducedImages = 4096;         // of one page

}  // namespace

struct TiffPageWriter::Impl {
    // One source file kept open between calls that name it.
    struct Source {
        explicit Source(const QString& file) : path(file), log(lcWriteBack(), file, kMaxMessages) {}
        QString path;
        MessageLog log;  // declared before tif: outlives it
        TiffPtr tif;
        int page = -1;         // main-chain page loaded in tif, or whose reduced image is; -1 when none
        int sub = -1;          // which of that page's reduced images is loaded; -1: the page itself
        bool touched = false;  // the loaded directory's decoding state was changed
        // Where each page read so far lies: any of them is loaded again at once, never by
        // walking the chain from its start, which made a file of many turned pages quadratic.
        std::vector<uint64_t> offsets;
        std::vector<uint64_t> subs;  // of the reduced images (SubIFDs) of the page being appended
        uint64_t fileSize = 0;
        struct stat stamp {};  // of the file as it was opened
    };

    Impl(const QString& file, bool big, const Options& options)
        : path(file),
          bigTiff(big),
          workFolder(options.workFolder.isEmpty() ? QDir::tempPath() : options.workFolder),
          budget(options.sampleBudget),
          outLog(lcWriteBack(), file, kMaxMessages),
          tags(big) {}
    ~Impl() {
        if (outFd >= 0) ::close(outFd);
    }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    QString path;
    QString outCanonical;     // of path, once asked for
    int outFd = -1;           // the file handed over open, until libtiff takes it
    struct stat outStamp {};  // of that file, which no page may be read from
    bool bigTiff = false;
    QString workFolder;
    SampleBudget budget;
    int64_t peak = 0;
    MessageLog outLog;  // declared before out: outlives it
    TiffPtr out;        // opened with the first page, in that page's byte order
    std::unique_ptr<Source> source;
    writer::PageTags tags;  // outlives out: the handle keeps the names of tags it registered
    int pages = 0;
    bool closed = false;
    QString broken;   // why the output can no longer be trusted; empty while it can
    QString problem;  // what went wrong in the current call

    bool Refuse(const QString& why) {
        problem = why;
        return false;
    }
    bool Break(const QString& why) {
        problem = why;
        broken = QStringLiteral("an earlier page failed while it was being written (%1)").arg(why);
        return false;
    }
    bool Failed(const PageWork& work) { return work.spoiled ? Break(work.problem) : Refuse(work.problem); }

    QString Messages() {
        QStringList lines = outLog.Take();
        if (source) lines += source->log.Take();
        return lines.join(QLatin1Char('\n'));
    }

    bool OpenSource(const QString& file);
    bool Select(int page, int sub);
    bool OpenOutput(bool bigEndian);
    bool AppendWithReduced(int page, int quarters);
    bool ListReducedImages();
    bool Append(int page, int sub, int quarters);
    bool Copy(int page, int sub, PageWork& work, bool bake);
    bool TurnSamples(int page, int sub, PageWork& work, const Turn& turn, bool bake);
    bool Finish(PageWork& work, int sub);
    std::function<bool()> Reselect(int page, int sub) {
        return [this, page, sub] {
            source->touched = true;
            return Select(page, sub);
        };
    }
};

bool TiffPageWriter::Impl::OpenSource(const QString& file) {
    // A file replaced or changed since it was opened is opened again: the open handle would
    // still read the old one. Told by the system's stamp: a file's time made a QDateTime costs
    // a look at the time zone, for every page.
    struct stat now {};
    const bool exists = ::stat(QFile::encodeName(file).constData(), &now) == 0;
    if (source && source->path == file && source->tif && exists && now.st_dev == source->stamp.st_dev &&
        now.st_ino == source->stamp.st_ino && now.st_size == source->stamp.st_size &&
        now.st_mtim.tv_sec == source->stamp.st_mtim.tv_sec && now.st_mtim.tv_nsec == source->stamp.st_mtim.tv_nsec)
        return true;
    source.reset();
    if (outStamp.st_ino != 0) {
        if (exists && now.st_dev == outStamp.st_dev && now.st_ino == outStamp.st_ino)
            return Refuse(QStringLiteral("the file is the one being written"));
    } else {
        if (outCanonical.isEmpty()) outCanonical = QFileInfo(path).canonicalFilePath();
        if (exists && QFileInfo(file).canonicalFilePath() == outCanonical)
            return Refuse(QStringLiteral("the file is the one being written"));
    }
    auto opened = std::make_unique<Source>(file);
    opened->stamp = now;
    // "m": read(), not mmap(): a file truncated under us must not raise SIGBUS.
    // "O": the strips' byte counts as the file gives them, as the viewer reads them; without it
    // libtiff replaces counts it finds unlikely by its own guess, which can cut every strip short.
    opened->tif = OpenBufferedTiff(file, "rmO", &opened->log, kMaxAlloc);
    if (!opened->tif) {
        const QString said = opened->log.Take().join(QLatin1Char('\n'));
        return Refuse(said.isEmpty() ? QStringLiteral("not a readable TIFF file") : said);
    }
    opened->page = int(TIFFCurrentDirectory(opened->tif.get()));
    opened->touched = true;  // the first directory is read again, with the settings below
    TIFF* tif = opened->tif.get();
    opened->fileSize = uint64_t(TIFFGetSizeProc(tif)(TIFFClientdata(tif)));
    source = std::move(opened);
    return true;
}

bool TiffPageWriter::Impl::Select(int page, int sub) {
    Source& s = *source;
    if (s.page == page && s.sub == sub && !s.touched) return true;
    TIFF* tif = s.tif.get();
    const size_t known = s.offsets.size();
    const size_t at = size_t(page);
    bool read = false;
    if (sub >= 0) {
        read = s.page == page && size_t(sub) < s.subs.size() && TIFFSetSubDirectory(tif, s.subs[size_t(sub)]);
    } else if (s.page >= 0 && s.sub < 0 && page == s.page + 1) {
        read = TIFFReadDirectory(tif);
    } else if (at < known) {
        read = TIFFSetSubDirectory(tif, s.offsets[at]);
    } else if (at == known && known > 0) {
        read = TIFFSetSubDirectory(tif, s.offsets[known - 1]) && TIFFReadDirectory(tif);
    } else {
        read = TIFFSetDirectory(tif, tdir_t(page));
    }
    s.page = -1;
    s.sub = -1;
    s.touched = false;
    if (read) {
        s.page = page;
        s.sub = sub;
        if (sub < 0 && at == s.offsets.size()) s.offsets.push_back(TIFFCurrentDirOffset(tif));
        LoadChunkPlaces(tif);
        // libtiff's libdeflate path can report a strip that inflates past its end as decoded
        // while leaving its tail unwritten; zlib decodes it right.
        uint16_t compression = COMPRESSION_NONE;
        TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
        if (compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE)
            TIFFSetField(tif, TIFFTAG_DEFLATE_SUBCODEC, DEFLATE_SUBCODEC_ZLIB);
        return true;
    }
    // The handle may be left between directories: start afresh next time.
    source->tif.reset();
    if (sub >= 0) return Refuse(QStringLiteral("its reduced-resolution image %1 cannot be read").arg(sub + 1));
    return Refuse(QStringLiteral("the file has no readable page %1").arg(page + 1));
}

bool TiffPageWriter::Impl::OpenOutput(bool bigEndian) {
    if (out) return true;
    // The byte order of the first page's file, so that its strips copy unchanged; only
    // pages of other files may have to be decoded.
    std::string mode = "w";
    if (bigTiff) mode += '8';
    mode += bigEndian ? 'b' : 'l';
    if (outFd >= 0) {
        out = OpenBufferedTiff(std::exchange(outFd, -1), path, mode.c_str(), &outLog, kMaxAlloc);
    } else {
        out = OpenBufferedTiff(path, mode.c_str(), &outLog, kMaxAlloc);
    }
    if (!out) return Refuse(QStringLiteral("cannot write %1").arg(path));
    return true;
}

bool TiffPageWriter::Impl::AppendWithReduced(int page, int quarters) {
    if (!Select(page, -1)) return false;
    if (!ListReducedImages()) return false;
    if (!Select(page, -1) || !Append(page, -1, quarters)) return false;
    const std::vector<uint64_t>& subs = source->subs;
    // The page's directory points at as many reduced images as follow it: one that cannot be
    // written leaves the file unsound, whatever the reason.
    for (int sub = 0; sub < int(subs.size()); ++sub) {
        if (Append(page, sub, quarters)) continue;
        const QString why = QStringLiteral("its reduced-resolution image %1 cannot be written (%2)").arg(sub + 1);
        return Break(why.arg(problem));
    }
    return true;
}

bool TiffPageWriter::Impl::ListReducedImages() {
    std::vector<uint64_t>& subs = source->subs;
    subs.clear();
    TIFF* in = source->tif.get();
    uint16_t count = 0;
    uint64_t* places = nullptr;
    if (!TIFFGetField(in, TIFFTAG_SUBIFD, &count, &places) || !places || count == 0) return true;
    const std::vector<uint64_t> heads(places, places + count);
    // Each entry may start a chain of reduced images linked as pages are. libtiff writes one
    // image per entry only: the chains' images become entries of their own, none left out.
    source->touched = true;
    for (const uint64_t head : heads) {
        std::unordered_set<uint64_t> seen;
        // One that libtiff cannot read is listed all the same: writing it fails the page.
        subs.push_back(head);
        seen.insert(head);
        if (!TIFFSetSubDirectory(in, head)) continue;
        while (TIFFReadDirectory(in) && seen.insert(TIFFCurrentDirOffset(in)).second) {
            subs.push_back(TIFFCurrentDirOffset(in));
            if (subs.size() > kMaxReducedImages) break;
        }
        if (subs.size() > kMaxReducedImages)
            return Refuse(QStringLiteral("the page has more than %1 reduced-resolution images").arg(kMaxReducedImages));
    }
    return true;
}

bool TiffPageWriter::Impl::Append(int page, int sub, int quarters) {
    if (!Select(page, sub)) return false;
    TIFF* in = source->tif.get();
    uint16_t nested = 0;
    uint64_t* nestedPlaces = nullptr;
    if (sub >= 0 && TIFFGetField(in, TIFFTAG_SUBIFD, &nested, &nestedPlaces) && nested > 0)
        return Refuse(QStringLiteral("it has reduced-resolution images of its own"));
    const TiffFacts facts = ReadTiffFacts(in);
    if (facts.width == 0 || facts.height == 0) return Refuse(QStringLiteral("the page has no pixels"));
    if (facts.tiled && (facts.tileWidth == 0 || facts.tileLength == 0 || facts.tileWidth % 16 || facts.tileLength % 16))
        return Refuse(QStringLiteral("the page's tiles of %1 x %2 are not a valid size")
                          .arg(facts.tileWidth)
                          .arg(facts.tileLength));
    // libtiff pads a list of strips or tiles shorter than the page's size calls for with empty
    // places. A few are kept as the reader shows them, white; but where the list's places would
    // pass what the whole file could hold by more than a mebibyte, the page is mostly padding and
    // writing it would make a file far larger than its source (a few KB declaring 13 million
    // strips became 107 MB).
    const uint64_t placeBytes = TIFFIsBigTIFF(in) ? 8 : 4;
    if (uint64_t(facts.chunks) * placeBytes > source->fileSize + (uint64_t(1) << 20))
        return Refuse(QStringLiteral("the page declares %1 strips or tiles, more than its file of %2 bytes can hold")
                          .arg(facts.chunks)
                          .arg(source->fileSize));
    if (!OpenOutput(facts.bigEndian)) return false;

    PageWork work(in, out.get(), path, facts, budget, workFolder);
    // A turned page is written as it is displayed: its orientation goes into the pixels.
    const bool bake = quarters != 0;
    const Turn turn = bake ? Clockwise(quarters) * FromOrientation(facts.orientation) : Turn{};
    const bool sameOrder = bool(TIFFIsBigEndian(out.get())) == facts.bigEndian;
    if (turn.IsIdentity() && facts.compression != COMPRESSION_OJPEG &&
        (sameOrder || !writer::DependsOnByteOrder(facts)))
        return Copy(page, sub, work, bake);
    source->touched = true;
    if (writer::TurnsInDctDomain(facts)) {
        writer::PageTags* const tagWriter = &tags;
        const writer::JpegTurnResult result = writer::TurnJpegPage(work, turn, bake, *tagWriter, Reselect(page, sub));
        if (result == writer::JpegTurnResult::Written) return Finish(work, sub);
        if (result == writer::JpegTurnResult::Failed) return Failed(work);
        // Not for the DCT domain after all: decoded and encoded again below.
        if (!Select(page, sub)) return false;
        work.problem.clear();
    }
    return TurnSamples(page, sub, work, turn, bake);
}

bool TiffPageWriter::Impl::Copy(int page, int sub, PageWork& work, bool bake) {
    std::vector<uint8_t> buffer;
    if (!writer::PrepareRawCopy(work, source->fileSize, &buffer)) return Failed(work);
    const Output o = writer::PlanCopy(work.facts, bake);
    QString why;
    if (!tags.WriteMetadataDirectories(work.in, work.out, o.turn, Reselect(page, sub), &why) ||
        !tags.WriteTags(work.in, work.out, work.facts, o, &why))
        return Break(why);
    if (!writer::CopyRawChunks(work, buffer)) return Failed(work);
    return Finish(work, sub);
}

bool TiffPageWriter::Impl::TurnSamples(int page, int sub, PageWork& work, const Turn& turn, bool bake) {
    const TiffFacts& facts = work.facts;
    if (writer::NeedsItsCodec(facts) && !writer::WritesBackExactly(facts))
        return Refuse(QStringLiteral("LogLuv pages of this kind can be copied but not turned"));
    if (facts.bitsPerSample == 0 || facts.bitsPerSample > 64 || facts.samplesPerPixel == 0)
        return Refuse(
            QStringLiteral("the page has %1 samples of %2 bits").arg(facts.samplesPerPixel).arg(facts.bitsPerSample));
    if (facts.compression == COMPRESSION_JPEG && facts.photometric == PHOTOMETRIC_YCBCR &&
        facts.planar != PLANARCONFIG_CONTIG)
        return Refuse(QStringLiteral("YCbCr JPEG in separate planes cannot be turned"));
    writer::RgbaPtr rgba;
    if (writer::NeedsRgbConversion(facts)) {
        rgba = writer::BeginRgba(work);
        if (!rgba) return Failed(work);
    }
    const bool alpha = rgba && writer::HasAlpha(*rgba);
    QString why;
    const auto o =
        writer::PlanTurn(facts, turn, bake, Output::Path::Samples, alpha, uint64_t(budget.Limit() / 8), &why);
    if (!o) return Refuse(why);
    const auto samples = writer::PrepareSamples(work, *o, std::move(rgba));
    if (!samples) return Failed(work);
    const auto reselect = [this, page, sub, &work, &o] {
        source->touched = true;
        return Select(page, sub) && writer::ConfigureDecoding(work, *o);
    };
    if (!tags.WriteMetadataDirectories(work.in, work.out, turn, reselect, &why) ||
        !tags.WriteTags(work.in, work.out, facts, *o, &why))
        return Break(why);
    if (!writer::WriteTurnedSamples(work, *o, *samples)) return Failed(work);
    return Finish(work, sub);
}

bool TiffPageWriter::Impl::Finish(PageWork& work, int sub) {
    peak = std::max(peak, budget.Peak());
    budget.ResetPeak();
    // libtiff fills the places in when it writes the directories that follow, as reduced images.
    const std::vector<uint64_t>& subs = source->subs;
    if (sub < 0 && !subs.empty()) {
        const std::vector<uint64_t> places(subs.size(), 0);
        if (!TIFFSetField(work.out, TIFFTAG_SUBIFD, uint16_t(places.size()), places.data()))
            return Break(QStringLiteral("the page's reduced-resolution images cannot be listed"));
    }
    if (!TIFFWriteDirectory(work.out)) return Break(QStringLiteral("the page's directory cannot be written"));
    return true;
}

// ---- Public API -------------------------------------------------------------------------

TiffPageWriter::TiffPageWriter(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}
TiffPageWriter::~TiffPageWriter() = default;

std::unique_ptr<TiffPageWriter> TiffPageWriter::Create(const QString& path, bool bigTiff, QString* error,
                                                       const Options& options) {
    // libtiff opens the file with the first page, in that page's byte order; the file is made
    // empty now so that a path that cannot be written is known at once.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        if (error) *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return nullptr;
    }
    file.close();
    return std::unique_ptr<TiffPageWriter>(new TiffPageWriter(std::make_unique<Impl>(path, bigTiff, options)));
}

std::unique_ptr<TiffPageWriter> TiffPageWriter::Create(int fd, const QString& name, bool bigTiff, QString* error,
                                                       const Options& options) {
    const auto fail = [&] {
        if (error) *error = QStringLiteral("%1: %2").arg(name, QString::fromLocal8Bit(std::strerror(errno)));
        return nullptr;
    };
    auto impl = std::make_unique<Impl>(name, bigTiff, options);
    impl->outFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (impl->outFd < 0) return fail();
    if (::fstat(impl->outFd, &impl->outStamp) != 0 || ::ftruncate(impl->outFd, 0) != 0) return fail();
    return std::unique_ptr<TiffPageWriter>(new TiffPageWriter(std::move(impl)));
}

std::unique_ptr<TiffPageWriter> TiffPageWriter::Create(const QString& path, bool bigTiff, QString* error) {
    return Create(path, bigTiff, error, Options());
}

bool TiffPageWriter::AppendPage(const QString& source, int page, int angle, QString* error) {
    d->problem.clear();
    const auto fail = [&] {
        const QString said = d->Messages();
        const QString text = QStringLiteral("%1, page %2: %3").arg(source).arg(page + 1).arg(d->problem) +
                             (said.isEmpty() ? QString() : QLatin1Char('\n') + said);
        qCDebug(lcWriteBack).noquote() << text;
        if (error) *error = text;
        return false;
    };
    const auto refuse = [&](const QString& why) {
        d->problem = why;
        return fail();
    };
    if (!d->broken.isEmpty()) return refuse(d->broken);
    if (d->closed) return refuse(QStringLiteral("the file was closed already"));
    if (angle % 90 != 0) return refuse(QStringLiteral("%1 degrees is not a quarter turn").arg(angle));
    if (page < 0) return refuse(QStringLiteral("there is no such page"));
    if (!d->OpenSource(source)) return fail();
    bool ok = false;
    try {
        ok = d->AppendWithReduced(page, (angle / 90 % 4 + 4) % 4);
    } catch (const std::bad_alloc&) {
        d->Refuse(QStringLiteral("not enough memory"));
        // Memory ran out somewhere between reading and writing: nothing is trusted after that.
        d->broken = QStringLiteral("an earlier page ran out of memory");
    }
    if (!ok) return fail();
    ++d->pages;
    d->Messages();  // warnings of a page that was written are of no further use
    return true;
}

bool TiffPageWriter::AppendWritten(const std::function<bool(TIFF*, QString*, bool*)>& write, QString* error) {
    const auto fail = [&](const QString& why) {
        const QString text = QStringLiteral("%1: %2").arg(d->path, why);
        qCDebug(lcWriteBack).noquote() << text;
        if (error) *error = text;
        return false;
    };
    if (!d->broken.isEmpty()) return fail(d->broken);
    if (d->closed) return fail(QStringLiteral("the file was closed already"));
    if (!d->OpenOutput(false)) return fail(d->problem);
    QString why;
    bool spoiled = false;
    if (!write(d->out.get(), &why, &spoiled)) {
        if (spoiled) d->broken = QStringLiteral("an earlier page failed while it was being written (%1)").arg(why);
        return fail(why);
    }
    ++d->pages;
    return true;
}

bool TiffPageWriter::Close(QString* error) {
    const auto fail = [&](const QString& why) {
        d->problem = why;
        const QString said = d->Messages();
        const QString text =
            QStringLiteral("%1: %2").arg(d->path, why) + (said.isEmpty() ? QString() : QLatin1Char('\n') + said);
        qCDebug(lcWriteBack).noquote() << text;
        if (error) *error = text;
        d->out.reset();
        d->source.reset();
        d->closed = true;
        return false;
    };
    if (d->closed) return fail(QStringLiteral("the file was closed already"));
    if (!d->broken.isEmpty()) return fail(d->broken);
    if (!d->out || d->pages == 0) return fail(QStringLiteral("no page was written"));
    TIFF* t = d->out.get();
    if (!TIFFFlush(t) || !FlushBufferedTiff(t)) return fail(QStringLiteral("the file cannot be written"));
    QString why;
    if (!d->tags.PointersAsLong(t, &why)) return fail(why);
    // The pages must be on the disk before the caller replaces anything with this file.
    if (::fsync(TIFFFileno(t)) != 0) return fail(QStringLiteral("the file cannot be flushed to disk"));
    d->out.reset();
    d->source.reset();
    d->closed = true;
    return true;
}

qint64 TiffPageWriter::PeakSampleBytes() const { return std::max(d->peak, d->budget.Peak()); }

QString TiffPageWriter::Problem() const { return d->problem; }

bool NeedsBigTiff(const QString& path) {
    constexpr qint64 kClassicLimit = qint64(7) << 29;  // 3.5 GiB leaves room for growth below 4 GiB
    QFile file(path);
    if (file.size() > kClassicLimit) return true;
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QByteArray head = file.read(4);
    return head == QByteArray("II\x2B\x00", 4) || head == QByteArray("MM\x00\x2B", 4);
}

}  // namespace nv
