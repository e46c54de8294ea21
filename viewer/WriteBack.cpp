#include "WriteBack.h"

#include "FileReplace.h"
#include "mvImage.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <time.h>

namespace nv {

namespace {

const QString kWorkPrefix = QStringLiteral("OstrelTiff");

std::function<void()>& BeforeReplace() {
    static std::function<void()> hook;
    return hook;
}

// Milliseconds since the system started, as a 32-bit count that wraps.
unsigned long TickCount() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<unsigned long>(static_cast<uint32_t>(now.tv_sec * 1000 + now.tv_nsec / 1000000));
}

// Work folders left by a write-back that never finished (the process was killed). Another
// viewer may be writing right now, so only folders untouched for a while go.
void RemoveStaleWorkFolders(const QString& base) {
    const QDateTime before = QDateTime::currentDateTime().addSecs(-600);
    const QFileInfoList folders =
        QDir(base).entryInfoList({kWorkPrefix + QLatin1Char('*')}, QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QFileInfo& folder : folders) {
        if (folder.lastModified() < before) QDir(folder.absoluteFilePath()).removeRecursively();
    }
}

}  // namespace

void SetBeforeReplaceHook(std::function<void()> hook) { BeforeReplace() = std::move(hook); }

QString MakeWorkFolder() {
    const QString base = WorkBaseFolder();
    QDir().mkpath(base);
    RemoveStaleWorkFolders(base);
    // A folder of that name may be left from a crash: the next tick gives a fresh one.
    for (unsigned long tick = TickCount();; ++tick) {
        const QString folder = QStringLiteral("%1/%2%3").arg(base, kWorkPrefix).arg(tick);
        if (!QFileInfo::exists(folder)) return folder;
    }
}

bool WriteRotationsBack(mvImage& image, const QString& file) {
    const QString newFile = file + QStringLiteral(".tmp");
    const QString work = MakeWorkFolder();
    QDir().mkdir(work);
    QFile(work).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    bool written = image.SavePages(work, newFile);
    if (written) {
        if (BeforeReplace()) BeforeReplace()();
        // The image keeps reading the old file until it is released; the new one takes its
        // name in one step, so the file is whole at every moment.
        written = ReplaceFile(newFile, file);
        if (written) image.ReleaseImage();
    } else {
        QFile::remove(newFile);
    }
    QDir(work).removeRecursively();
    return written;
}

}  // namespace nv
