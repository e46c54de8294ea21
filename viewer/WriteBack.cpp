#include "WriteBack.h"

#include "MessageLog.h"
#include "WorkFolder.h"
#include "mvImage.h"

namespace nv {

bool WriteRotationsBack(mvImage& image, const QString& file, const FileStamp& loaded, WriteBackHooks* hooks) {
    const auto work = WorkFolder::Create();
    if (!work) {
        qCDebug(lcWriteBack).noquote() << file << "not rewritten: no work folder can be made below" << WorkBaseFolder();
        return false;
    }
    const auto newFile = ReplacementFile::Beside(file, QStringLiteral(".tmp"));
    if (!newFile) {
        qCDebug(lcWriteBack).noquote() << file << "not rewritten: its new file cannot be made beside it";
        return false;
    }
    if (!image.SavePages(work->path(), PathOf(newFile->fd()))) return false;
    if (hooks) hooks->BeforeReplace();
    // The image keeps reading the old file until it is released; the new one takes its
    // name in one step, so the file is whole at every moment.
    if (!newFile->Replace(loaded)) return false;
    image.ReleaseImage();
    return true;
}

}  // namespace nv
