#include "PageWriteBack.h"

#include "BufferedTiff.h"
#include "MessageLog.h"

#include <QFile>
#include <QImageReader>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace nv {

namespace {

int CountPages(TIFF* tif) {
    if (!tif) return -1;
    size_t pages = 1;
    while (pages < kMaxTiffPages && TIFFReadDirectory(tif)) ++pages;
    return int(pages);
}

}  // namespace

int LibtiffPageCount(const QString& path) {
    MessageLog log(lcWriteBack(), path, 20);
    // As the page writer reads the file: a page counted here is one it can be asked for.
    return CountPages(OpenBufferedTiff(path, "rmO", &log, tmsize_t(1) << 30).get());
}

int LibtiffPageCount(int fd, const QString& name) {
    MessageLog log(lcWriteBack(), name, 20);
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return -1;
    return CountPages(OpenBufferedTiff(own, name, "rmO", &log, tmsize_t(1) << 30).get());
}

bool IsTiffFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QByteArray head = file.read(4);
    return head == QByteArray("II\x2A\x00", 4) || head == QByteArray("MM\x00\x2A", 4) ||
           head == QByteArray("II\x2B\x00", 4) || head == QByteArray("MM\x00\x2B", 4);
}

bool WritePagesBack(const WriteBackJob& job, int newFile, const QString& name, QString* why) {
    QString error;
    const auto fail = [&](const QString& reason) {
        if (!error.isEmpty()) qCDebug(lcWriteBack).noquote() << error;
        if (why) *why = reason;
        return false;
    };
    const int read = LibtiffPageCount(job.source);
    if (read < 0) return fail(QStringLiteral("The file can no longer be read as a TIFF file."));
    // Pages the viewer does not show are still the user's: they are copied as they are.
    const int total = std::max(read, job.shownPages);
    TiffPageWriter::Options options;
    options.workFolder = job.workFolder;
    options.sampleBudget = job.sampleBudget;
    const auto writer = TiffPageWriter::Create(newFile, name, NeedsBigTiff(job.source), &error, options);
    if (!writer) return fail(QStringLiteral("No new file can be written in its folder."));
    for (int page = 0; page < total; ++page) {
        const int angle = size_t(page) < job.angles.size() ? job.angles[size_t(page)] : 0;
        if (!writer->AppendPage(job.source, page, angle, &error)) {
            const QString reason = page < job.shownPages
                                       ? QStringLiteral("Page %1 of %2 could not be written: %3.")
                                       : QStringLiteral(
                                             "Page %1 of %2, which the viewer cannot show but must keep, "
                                             "could not be copied: %3.");
            return fail(reason.arg(page + 1).arg(total).arg(writer->Problem()));
        }
        if (job.progress) job.progress(page + 1, total);
    }
    if (!writer->Close(&error))
        return fail(QStringLiteral("The new file could not be written: %1.").arg(writer->Problem()));
    // The last word before the new file replaces the old: read by libtiff as the old was.
    const int written = LibtiffPageCount(newFile, name);
    if (written != total)
        return fail(QStringLiteral("libtiff reads %1 pages from the file but %2 from the new one written for it.")
                        .arg(total)
                        .arg(std::max(written, 0)));
    return true;
}

namespace {

bool WriteOtherFormatPages(const WriteBackJob& job, int newFile, const QString& name, QString* why) {
    QString error;
    const auto failed = [&error, why] {
        if (!error.isEmpty()) qCDebug(lcWriteBack).noquote() << error;
        if (why) *why = error.isEmpty() ? QStringLiteral("the pages could not be written") : error;
        return false;
    };
    // Each frame is written as a TIFF page that keeps every sample, as it is shown, then turned
    // into the new file. Pages too large for memory are turned through files of the work folder.
    TiffPageWriter::Options options;
    options.workFolder = job.workFolder;
    options.sampleBudget = job.sampleBudget;
    const auto pageFile = [&job](int page) { return QStringLiteral("%1/%2.tif").arg(job.workFolder).arg(page); };
    QImageReader reader(job.source);
    reader.setAutoTransform(true);
    for (int page = 0; page < job.shownPages; ++page) {
        const QImage frame = reader.read();
        const auto single = frame.isNull() ? nullptr : TiffPageWriter::Create(pageFile(page), false, &error, options);
        if (!single || !single->AppendImage(frame, &error) || !single->Close(&error)) {
            if (error.isEmpty())
                error = QStringLiteral("%1: page %2 cannot be read again").arg(job.source).arg(page + 1);
            return failed();
        }
        if (page + 1 < job.shownPages && !reader.jumpToNextImage()) {
            error = QStringLiteral("%1: has fewer pages than were shown").arg(job.source);
            return failed();
        }
    }
    const auto writer = TiffPageWriter::Create(newFile, name, false, &error, options);
    if (!writer) return failed();
    for (int page = 0; page < job.shownPages; ++page) {
        const int angle = size_t(page) < job.angles.size() ? job.angles[size_t(page)] : 0;
        if (!writer->AppendPage(pageFile(page), 0, angle, &error)) return failed();
        if (job.progress) job.progress(page + 1, job.shownPages);
    }
    if (!writer->Close(&error)) return failed();
    // What takes the file's place is read back whole through our own descriptor first, as the
    // TIFF route does.
    if (LibtiffPageCount(newFile, name) != job.shownPages) {
        error = QStringLiteral("The new file does not read back with all its pages.");
        return failed();
    }
    return true;
}

}  // namespace

bool SavePages(const WriteBackJob& job, int newFile, const QString& name, QString* why) {
    // Straight from the file into the new one: unturned pages are copied as they are.
    if (IsTiffFile(job.source)) return WritePagesBack(job, newFile, name, why);
    return WriteOtherFormatPages(job, newFile, name, why);
}

bool WritePagesBack(const WriteBackJob& job, const QString& newFile, QString* why) {
    const int fd = ::open(QFile::encodeName(newFile).constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (why) *why = QStringLiteral("No new file can be written in its folder.");
        return false;
    }
    const bool written = WritePagesBack(job, fd, newFile, why);
    ::close(fd);
    return written;
}

}  // namespace nv
