#include "WriteBack.h"

#include "FileReplace.h"
#include "mvImage.h"

#include <QDir>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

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

// A work folder is locked for as long as a write-back uses it; the lock goes with the
// process, so a folder nobody holds was left by one that was killed.
class FolderLock {
public:
    explicit FolderLock(const QString& folder, bool wait)
        : m_fd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        m_locked = m_fd >= 0 && ::flock(m_fd, LOCK_EX | (wait ? 0 : LOCK_NB)) == 0;
    }
    ~FolderLock() {
        if (m_fd >= 0) ::close(m_fd);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool locked() const { return m_locked; }

private:
    int m_fd;
    bool m_locked = false;
};

void RemoveStaleWorkFolders(const QString& base) {
    const QFileInfoList folders =
        QDir(base).entryInfoList({kWorkPrefix + QLatin1Char('*')}, QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QFileInfo& folder : folders) {
        const FolderLock lock(folder.absoluteFilePath(), false);
        if (lock.locked()) QDir(folder.absoluteFilePath()).removeRecursively();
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
    const FolderLock inUse(work, true);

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
