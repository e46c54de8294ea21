#include "WriteBack.h"

#include "BufferedTiff.h"
#include "MessageLog.h"
#include "WorkFolder.h"
#include "mvImage.h"

#include <fcntl.h>

namespace nv {

namespace {

// Whether the new file, read by libtiff through our own descriptor, holds as many pages as
// were written into it: what takes the file's place is the file this process made, whole.
bool HoldsEveryPage(const UniqueFd& file, const QString& name, unsigned pages) {
    const int copy = ::fcntl(file.get(), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return false;
    MessageLog log(lcWriteBack(), name, 20);
    const TiffPtr tif = OpenBufferedTiff(copy, name, "rm", &log, tmsize_t(1) << 30);
    return tif && TIFFNumberOfDirectories(tif.get()) == pages;
}

}  // namespace

bool WriteRotationsBack(mvImage& image, const QString& file, const FileStamp& loaded, WriteBackHooks* hooks,
                        QString* why, ReplacementFile::Naming naming) {
    const auto fail = [why](const QString& reason) {
        if (why) *why = reason;
        return false;
    };
    const auto work = WorkFolder::Create();
    if (!work) {
        qCDebug(lcWriteBack).noquote() << file << "not rewritten: no work folder can be made below" << WorkBaseFolder();
        return fail(QStringLiteral("No work folder can be made below %1.").arg(WorkBaseFolder()));
    }
    QString reason;
    const auto newFile = ReplacementFile::Create(file, &reason, naming);
    if (!newFile) {
        qCDebug(lcWriteBack).noquote() << file << "not rewritten:" << reason;
        return fail(reason);
    }
    if (!image.SavePages(work->path(), newFile->fd().get(), why)) return false;
    if (!HoldsEveryPage(newFile->fd(), file, image.PageCount())) {
        qCDebug(lcWriteBack).noquote() << file << "not rewritten: the new file does not read back whole";
        return fail(QStringLiteral("The new file does not read back with all its pages."));
    }
    if (hooks) hooks->BeforeReplace();
    // The image keeps reading the old file until it is released; the new one takes its
    // name in one step, so the file is whole at every moment.
    if (!newFile->Replace(loaded, why)) return false;
    image.ReleaseImage();
    return true;
}

}  // namespace nv
