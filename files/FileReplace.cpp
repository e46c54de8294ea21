#include "FileReplace.h"

#include "FileAttributes.h"
#include "MessageLog.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

namespace nv {

namespace {

constexpr int kRandomLetters = 12;
const QByteArray kSuffix = QByteArrayLiteral(".tmp");
// Room for the dot, the random part and the suffix within a file name's 255 bytes.
constexpr int kTargetPart = 200;

UniqueFd OpenFolderOf(const QString& target) {
    const QByteArray folder = QFile::encodeName(QFileInfo(target).absolutePath());
    return UniqueFd(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// The names a replacement of target may have: "." + its name (cut short when long) + "."
// + random letters + ".tmp".
QByteArray NamePrefix(const QByteArray& target) { return '.' + target.left(kTargetPart) + '.'; }

bool IsOurName(const QByteArray& name, const QByteArray& prefix) {
    if (!name.startsWith(prefix) || !name.endsWith(kSuffix) ||
        name.size() != prefix.size() + kRandomLetters + kSuffix.size())
        return false;
    for (const char c : name.mid(prefix.size(), kRandomLetters))
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    return true;
}

QByteArray RandomName(const QByteArray& prefix) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QByteArray name = prefix;
    for (int i = 0; i < kRandomLetters; ++i)
        name += kLetters[QRandomGenerator::system()->bounded(int(sizeof kLetters) - 1)];
    return name + kSuffix;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A file the user may not write, or that nobody may write (a read-only file, also for
// root), keeps its content, even where its folder would allow replacing it.
bool MayOverwrite(const UniqueFd& folder, const QByteArray& name, const struct stat& st) {
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) &&
           ::faccessat(folder.get(), name.constData(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0;
}

// A process holds a file it is writing locked; one killed held it no more.
bool TryLock(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

// Waits a little for a lock another process holds while it replaces the same file or
// clears the folder; never for ever, whoever holds it. On a file system without locks there
// is nothing to wait for.
bool Lock(int fd, int how = LOCK_EX) {
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (::flock(fd, how | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return true;
        ::usleep(10000);
    }
    return false;
}

// Removes what a killed replacement of the same target left: files of this user under our
// names that nobody holds. Another's file, a link or a name that is not ours stays.
void RemoveLeftoversLocked(const UniqueFd& folder, const QByteArray& prefix) {
    const int copy = ::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0);
    DIR* dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (!dir) {
        if (copy >= 0) ::close(copy);
        return;
    }
    ::rewinddir(dir);
    std::vector<QByteArray> names;
    while (const dirent* entry = ::readdir(dir))
        if (IsOurName(QByteArray(entry->d_name), prefix)) names.emplace_back(entry->d_name);
    ::closedir(dir);
    for (const QByteArray& name : names) {
        const UniqueFd file(
            ::openat(folder.get(), name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat opened {};
        struct stat named {};
        if (!file || ::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_nlink != 1 ||
            opened.st_uid != ::geteuid() || !TryLock(file.get()) ||
            ::fstatat(folder.get(), name.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(opened, named))
            continue;
        ::unlinkat(folder.get(), name.constData(), 0);
    }
}

void RemoveLeftovers(const UniqueFd& folder, const QByteArray& prefix) {
    // A named file is locked only just after it is created: the folder is held shared
    // meanwhile, and a file made in that moment is not taken for a leftover.
    if (::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) return;
    RemoveLeftoversLocked(folder, prefix);
    ::flock(folder.get(), LOCK_UN);
}

// Whether an unnamed file of this folder can later be given a name through its descriptor
// alone: linking it over "." asks everything but the link itself.
bool CanName(const UniqueFd& file, const UniqueFd& folder) {
    return ::linkat(file.get(), "", folder.get(), ".", AT_EMPTY_PATH) != 0 && errno == EEXIST;
}

// The process's umask, read where no unnamed file can tell what a new file gets.
mode_t Umask() {
    static const mode_t mask = [] {
        const mode_t m = ::umask(022);
        ::umask(m);
        return m;
    }();
    return mask;
}

QString CreateFailure(int error) {
    switch (error) {
    case EACCES:
    case EPERM: return QStringLiteral("You may not create files in its folder.");
    case EROFS: return QStringLiteral("Its folder is on a disk that cannot be written.");
    case ENOSPC:
    case EDQUOT: return QStringLiteral("The disk is full.");
    case ENAMETOOLONG: return QStringLiteral("Its name is too long for a new file beside it.");
    case ENOENT: return QStringLiteral("Its folder is gone.");
    default:
        return QStringLiteral("No new file can be made in its folder (%1).")
            .arg(QString::fromLocal8Bit(std::strerror(error)));
    }
}

}  // namespace

std::optional<FileStamp> FileStamp::Of(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
    return Of(st);
}

FileStamp FileStamp::Of(const struct stat& st) { return {st.st_dev, st.st_ino, st.st_size, st.st_mtim}; }

bool FileStamp::operator==(const FileStamp& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}

ReplacementFile::ReplacementFile(UniqueFd folder, UniqueFd file, QString targetPath, QByteArray name,
                                 mode_t newFileMode)
    : m_folder(std::move(folder)),
      m_file(std::move(file)),
      m_targetPath(std::move(targetPath)),
      m_target(QFile::encodeName(QFileInfo(m_targetPath).fileName())),
      m_name(std::move(name)),
      m_newFileMode(newFileMode) {}

std::unique_ptr<ReplacementFile> ReplacementFile::Create(const QString& target, QString* why, Naming naming) {
    const auto fail = [why](int error) {
        if (why) *why = CreateFailure(error);
        return nullptr;
    };
    UniqueFd folder = OpenFolderOf(target);
    if (!folder) return fail(errno);
    const QByteArray prefix = NamePrefix(QFile::encodeName(QFileInfo(target).fileName()));
    RemoveLeftovers(folder, prefix);

    // An unnamed file made with the mode any new file gets tells that mode (the umask or the
    // folder's default ACL applied); nobody can open it, whatever its mode.
    std::optional<mode_t> newFileMode;
    UniqueFd unnamed(::openat(folder.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
    struct stat st {};
    if (unnamed && ::fstat(unnamed.get(), &st) == 0) newFileMode = st.st_mode & 07777;
    if (unnamed && naming == Naming::Unnamed && newFileMode && CanName(unnamed, folder)) {
        // Held for as long as it lives, so that a name given to it is not taken for a leftover.
        TryLock(unnamed.get());
        return std::unique_ptr<ReplacementFile>(
            new ReplacementFile(std::move(folder), std::move(unnamed), target, {}, *newFileMode));
    }
    unnamed.reset();
    if (!newFileMode) newFileMode = 0666 & ~Umask();

    if (!Lock(folder.get(), LOCK_SH)) return fail(errno);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray name = RandomName(prefix);
        // O_EXCL with O_CREAT fails on any existing entry, a link included, instead of opening it.
        UniqueFd file(::openat(folder.get(), name.constData(),
                               O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, S_IRUSR | S_IWUSR));
        if (!file) {
            if (errno == EEXIST) continue;
            return fail(errno);
        }
        TryLock(file.get());
        ::flock(folder.get(), LOCK_UN);
        return std::unique_ptr<ReplacementFile>(
            new ReplacementFile(std::move(folder), std::move(file), target, name, *newFileMode));
    }
    return fail(EEXIST);
}

ReplacementFile::~ReplacementFile() {
    if (!m_replaced && !m_name.isEmpty() && IsStillOurs()) ::unlinkat(m_folder.get(), m_name.constData(), 0);
}

bool ReplacementFile::IsStillOurs() const {
    struct stat opened {};
    struct stat named {};
    return ::fstat(m_file.get(), &opened) == 0 && S_ISREG(opened.st_mode) &&
           ::fstatat(m_folder.get(), m_name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(opened, named);
}

bool ReplacementFile::Replace(const std::optional<FileStamp>& loaded, QString* why) {
    const auto refuse = [this, why](const QString& reason) {
        qCDebug(lcWriteBack).noquote() << m_targetPath << "not replaced:" << reason;
        if (why) *why = reason;
        return false;
    };
    const QString changed = QStringLiteral("Another program changed or replaced the file since it was read.");
    if (m_replaced) return refuse(QStringLiteral("The new file took its place already."));
    if (::fsync(m_file.get()) != 0) return refuse(QStringLiteral("The new file cannot be written to the disk."));
    if (!m_name.isEmpty() && !IsStillOurs()) return refuse(QStringLiteral("The new file was removed or replaced."));

    // The target is held locked from its last look to the rename: another viewer saving the
    // same file waits and then finds it replaced, instead of both taking the same original's
    // place one after the other.
    UniqueFd original;
    struct stat current {};
    if (::fstatat(m_folder.get(), m_target.constData(), &current, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT || loaded) return refuse(QStringLiteral("The file is gone or cannot be examined."));
        if (::fchmod(m_file.get(), m_newFileMode) != 0)
            return refuse(QStringLiteral("The new file's permissions cannot be set."));
    } else if (S_ISREG(current.st_mode)) {
        if (loaded && !(FileStamp::Of(current) == *loaded)) return refuse(changed);
        if (!MayOverwrite(m_folder, m_target, current))
            return refuse(QStringLiteral("The file is read-only, or you may not change it."));
        original.reset(
            ::openat(m_folder.get(), m_target.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat opened {};
        if (!original || ::fstat(original.get(), &opened) != 0)
            return refuse(QStringLiteral("The file cannot be opened."));
        if (!SameFile(opened, current)) return refuse(changed);
        if (!Lock(original.get())) return refuse(QStringLiteral("Another program is saving the file at this moment."));
        if (!CopyFileAttributes(original.get(), opened, m_file.get()))
            return refuse(
                QStringLiteral("Its owner, permissions or extended attributes cannot be given to the new file."));
    } else if (loaded || S_ISDIR(current.st_mode)) {
        return refuse(QStringLiteral("It is not a regular file."));
    } else if (::fchmod(m_file.get(), m_newFileMode) != 0) {
        return refuse(QStringLiteral("The new file's permissions cannot be set."));
    }

    if (m_name.isEmpty()) {
        // Named only now that it is complete, by its descriptor.
        const QByteArray prefix = NamePrefix(m_target);
        for (int attempt = 0; attempt < 100 && m_name.isEmpty(); ++attempt) {
            const QByteArray name = RandomName(prefix);
            if (::linkat(m_file.get(), "", m_folder.get(), name.constData(), AT_EMPTY_PATH) == 0) m_name = name;
            else if (errno != EEXIST) return refuse(CreateFailure(errno));
        }
        if (m_name.isEmpty()) return refuse(CreateFailure(EEXIST));
    }
    if (loaded) {
        // The last look before the rename: another program may have written the file while
        // the new one was made, and its version must stay.
        struct stat last {};
        if (::fstatat(m_folder.get(), m_target.constData(), &last, AT_SYMLINK_NOFOLLOW) != 0 ||
            !(FileStamp::Of(last) == *loaded))
            return refuse(changed);
    }
    if (!IsStillOurs()) return refuse(QStringLiteral("The new file was removed or replaced."));
    if (::renameat(m_folder.get(), m_name.constData(), m_folder.get(), m_target.constData()) != 0)
        return refuse(QStringLiteral("The new file cannot take its place (%1).")
                          .arg(QString::fromLocal8Bit(std::strerror(errno))));
    m_replaced = true;
    // The new file has taken the name: a folder that cannot be flushed does not undo that, and
    // reporting a failure now would have the caller keep turns that are in the file already.
    ::fsync(m_folder.get());
    return true;
}

QString WorkBaseFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/Temp");
}

}  // namespace nv
