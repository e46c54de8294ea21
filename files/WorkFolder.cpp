#include "WorkFolder.h"

#include "FileReplace.h"

#include <QDir>
#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace nv {

namespace {

const QByteArray kPrefix = QByteArrayLiteral("OstrelTiff");

// Milliseconds since the system started, as a 32-bit count that wraps.
unsigned long TickCount() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<unsigned long>(static_cast<uint32_t>(now.tv_sec * 1000 + now.tv_nsec / 1000000));
}

UniqueFd OpenSubfolder(int parent, const char* name) {
    return UniqueFd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether `name` in `parent` is still the folder open as `folder` (and is this user's).
bool StillNamed(int parent, const char* name, const UniqueFd& folder) {
    struct stat opened {};
    struct stat named {};
    return ::fstat(folder.get(), &opened) == 0 && opened.st_uid == ::geteuid() &&
           ::fstatat(parent, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(opened, named);
}

// The names in an open folder, read through a descriptor of its own.
std::vector<QByteArray> Entries(const UniqueFd& folder) {
    std::vector<QByteArray> names;
    const int fd = ::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        if (fd >= 0) ::close(fd);
        return names;
    }
    // The copy shares its position with the folder's own descriptor: start from the top.
    ::rewinddir(dir);
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    return names;
}

// Empties a folder through its descriptor: names are removed, never followed.
void Empty(const UniqueFd& folder) {
    for (const QByteArray& name : Entries(folder)) {
        if (::unlinkat(folder.get(), name.constData(), 0) == 0 || errno != EISDIR) continue;
        const UniqueFd sub = OpenSubfolder(folder.get(), name.constData());
        if (!sub) continue;
        Empty(sub);
        ::unlinkat(folder.get(), name.constData(), AT_REMOVEDIR);
    }
}

// A folder is locked for as long as a write-back uses it; the lock goes with the process,
// so a folder nobody holds was left by one that was killed.
bool Lock(const UniqueFd& folder, bool wait) { return ::flock(folder.get(), LOCK_EX | (wait ? 0 : LOCK_NB)) == 0; }

void RemoveStaleFolders(const UniqueFd& base) {
    for (const QByteArray& name : Entries(base)) {
        if (!name.startsWith(kPrefix)) continue;
        const UniqueFd folder = OpenSubfolder(base.get(), name.constData());
        if (!folder || !Lock(folder, false) || !StillNamed(base.get(), name.constData(), folder)) continue;
        Empty(folder);
        ::unlinkat(base.get(), name.constData(), AT_REMOVEDIR);
    }
}

}  // namespace

WorkFolder::WorkFolder(UniqueFd base, UniqueFd folder, QByteArray name, QString path)
    : m_base(std::move(base)), m_folder(std::move(folder)), m_name(std::move(name)), m_path(std::move(path)) {}

std::unique_ptr<WorkFolder> WorkFolder::Create() {
    const QString basePath = WorkBaseFolder();
    QDir().mkpath(basePath);
    UniqueFd base(::open(QFile::encodeName(basePath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!base) return nullptr;
    RemoveStaleFolders(base);
    // A folder of that name may be left from a crash, or be made by another write-back at
    // the same moment: the next tick gives a fresh one.
    unsigned long tick = TickCount();
    for (int attempt = 0; attempt < 1000; ++attempt, ++tick) {
        const QByteArray name = kPrefix + QByteArray::number(qulonglong(tick));
        if (::mkdirat(base.get(), name.constData(), S_IRWXU) != 0) {
            if (errno == EEXIST) continue;
            return nullptr;
        }
        UniqueFd folder = OpenSubfolder(base.get(), name.constData());
        // Another write-back clearing stale folders may have taken this one before it was
        // locked: it is ours only if it still bears its name once locked.
        if (folder && Lock(folder, true) && StillNamed(base.get(), name.constData(), folder))
            return std::unique_ptr<WorkFolder>(new WorkFolder(std::move(base), std::move(folder), name,
                                                              basePath + QLatin1Char('/') + QFile::decodeName(name)));
    }
    return nullptr;
}

WorkFolder::~WorkFolder() {
    Empty(m_folder);
    if (StillNamed(m_base.get(), m_name.constData(), m_folder))
        ::unlinkat(m_base.get(), m_name.constData(), AT_REMOVEDIR);
}

}  // namespace nv
