#include "WriteBack.h"

#include "MessageLog.h"
#include "WorkFolder.h"
#include "mvImage.h"

namespace nv {

bool WriteRotationsBack(mvImage& image, const QString& file, const FileStamp& loaded, WriteBackHooks* hooks,
                        QString* why) {
    const auto fail = [why](const QString& reason) {
        if (why) *why = reason;
        return false;
    };
    const auto work = WorkFolder::Create();
    if (!work) {
        qCDebug(lcWriteBack).noquote() << file << "not rewritten: no work folder can be made below" << WorkBaseFolder();
        return fail(QStringLiteral("No work folder can be made below %1.").arg(WorkBaseFolder()));
    }
    const auto newFile = ReplacementFile::Beside(file, QStringLiteral(".tmp"));
    if (!newFile) {
        qCDebug(lcWriteBack).noquote() << file << "not rewritten: its new file cannot be made beside it";
        return fail(QStringLiteral("No new file can be made in its folder."));
    }
    if (!image.SavePages(work->path(), PathOf(newFile->fd()), why)) return false;
    if (hooks) hooks->BeforeReplace();
    // The image keeps reading the old file until it is released; the new one takes its
    // name in one step, so the file is whole at every moment.
    if (!newFile->Replace(loaded)) return fail(QStringLiteral("The file could not be replaced."));
    image.ReleaseImage();
    return true;
}

}  // namespace nv
