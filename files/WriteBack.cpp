#include "WriteBack.h"

#include "MessageLog.h"
#include "PageWriteBack.h"
#include "WorkFolder.h"
#include "mvImage.h"

namespace nv {

bool WriteShownPages(mvImage& image, const QString& target, const std::optional<FileStamp>& expected,
                     WriteBackHooks* hooks, QString* why, ReplacementFile::Naming naming, const WorkRunner& run) {
    const auto fail = [why](const QString& reason) {
        if (why) *why = reason;
        return false;
    };
    const auto work = WorkFolder::Create();
    if (!work) {
        qCDebug(lcWriteBack).noquote() << target << "not written: no work folder can be made below" << WorkBaseFolder();
        return fail(QStringLiteral("No work folder can be made below %1.").arg(WorkBaseFolder()));
    }
    QString reason;
    const auto newFile = ReplacementFile::Create(target, &reason, naming);
    if (!newFile) {
        qCDebug(lcWriteBack).noquote() << target << "not written:" << reason;
        return fail(reason);
    }
    std::optional<WriteBackJob> job = image.WriteBackSnapshot(work->path());
    if (!job) return fail(QStringLiteral("The pages could not be written."));
    bool replaced = false;
    // The stamp is copied: the caller's may change while the work runs on another thread.
    const auto write = [&, expected = expected](const ProgressFn& progress) {
        job->progress = progress;
        // SavePages reads the new file back through this descriptor before it answers true: the
        // page count it checks is libtiff's of the original, which may exceed the pages shown.
        if (!SavePages(*job, newFile->fd().get(), job->source, &reason)) return;
        if (hooks) hooks->BeforeReplace();
        // The image keeps reading the old file until it is released; the new one takes its
        // name in one step, so the file is whole at every moment.
        replaced = newFile->Replace(expected, &reason);
    };
    if (run) run(write);
    else write({});
    return replaced || fail(reason);
}

bool WriteRotationsBack(mvImage& image, const QString& file, const FileStamp& loaded, WriteBackHooks* hooks,
                        QString* why, ReplacementFile::Naming naming, const WorkRunner& run) {
    if (!WriteShownPages(image, file, loaded, hooks, why, naming, run)) return false;
    image.ReleaseImage();
    return true;
}

}  // namespace nv
