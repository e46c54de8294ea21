#include "FileReplace.h"

#include "FileAttributes.h"
#include "MessageLog.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

namespace nv {

namespace {

UniqueFd OpenFolderOf(const QString& target) {
    const QByteArray folder = QFile::encodeName(QFileInfo(target).absolutePath());
    return UniqueFd(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// O_EXCL with O_CREAT fails on any existing entry, a link included, instead of opening it.
UniqueFd CreateExclusive(const UniqueFd& folder, const QByteArray& name, mode_t mode) {
    return UniqueFd(
        ::openat(folder.get(), name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode));
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A file the user may not write, or that nobody may write (a read-only file, also for
// root), keeps its content, even where its folder would allow replacing it.
bool MayOverwrite(const UniqueFd& folder, const QByteArray& name, const struct stat& st) {
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) &&
           ::faccessat(folder.get(), name.constData(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0;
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

ReplacementFile::ReplacementFile(UniqueFd folder, UniqueFd file, QString targetPath, QByteArray name)
    : m_folder(std::move(folder)),
      m_file(std::move(file)),
      m_targetPath(std::move(targetPath)),
      m_target(QFile::encodeName(QFileInfo(m_targetPath).fileName())),
      m_name(std::move(name)) {}

std::unique_ptr<ReplacementFile> ReplacementFile::Beside(const QString& target, const QString& suffix) {
    UniqueFd folder = OpenFolderOf(target);
    if (!folder) return nullptr;
    const QByteArray targetName = QFile::encodeName(QFileInfo(target).fileName());
    const QByteArray name = targetName + QFile::encodeName(suffix);
    // Removing a name never follows it nor opens what it names; a folder goes only when empty.
    if (::unlinkat(folder.get(), name.constData(), 0) != 0 && errno == EISDIR)
        ::unlinkat(folder.get(), name.constData(), AT_REMOVEDIR);
    UniqueFd file = CreateExclusive(folder, name, S_IRUSR | S_IWUSR);
    if (!file) return nullptr;
    return std::unique_ptr<ReplacementFile>(new ReplacementFile(std::move(folder), std::move(file), target, name));
}

std::unique_ptr<ReplacementFile> ReplacementFile::Unique(const QString& target, mode_t mode) {
    UniqueFd folder = OpenFolderOf(target);
    if (!folder) return nullptr;
    const QByteArray targetName = QFile::encodeName(QFileInfo(target).fileName());
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        QByteArray name = targetName + '.';
        for (int i = 0; i < 8; ++i) name += kLetters[QRandomGenerator::global()->bounded(int(sizeof kLetters) - 1)];
        UniqueFd file = CreateExclusive(folder, name, mode & 0666);
        if (file)
            return std::unique_ptr<ReplacementFile>(
                new ReplacementFile(std::move(folder), std::move(file), target, name));
        if (errno != EEXIST) break;
    }
    return nullptr;
}

ReplacementFile::~ReplacementFile() {
    if (!m_replaced && IsStillOurs()) ::unlinkat(m_folder.get(), m_name.constData(), 0);
}

bool ReplacementFile::IsStillOurs() const {
    struct stat opened {};
    struct stat named {};
    return ::fstat(m_file.get(), &opened) == 0 && S_ISREG(opened.st_mode) &&
           ::fstatat(m_folder.get(), m_name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(opened, named);
}

bool ReplacementFile::Replace(const std::optional<FileStamp>& loaded) {
    const auto refuse = [this](const char* why) {
        qCDebug(lcWriteBack).noquote() << m_targetPath << "not replaced:" << why;
        return false;
    };
    if (m_replaced) return false;
    if (::fsync(m_file.get()) != 0) return refuse("the new file cannot be flushed to disk");
    if (!IsStillOurs()) return refuse("the new file's name no longer leads to it");
    struct stat current {};
    if (::fstatat(m_folder.get(), m_target.constData(), &current, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT || loaded) return refuse("it cannot be examined or is gone");
    } else if (S_ISREG(current.st_mode)) {
        if (loaded && !(FileStamp::Of(current) == *loaded))
            return refuse("another program changed it since it was read");
        if (!MayOverwrite(m_folder, m_target, current)) return refuse("it may not be written");
        const UniqueFd original(
            ::openat(m_folder.get(), m_target.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat opened {};
        if (!original || ::fstat(original.get(), &opened) != 0 || !SameFile(opened, current))
            return refuse("it cannot be opened");
        if (!CopyFileAttributes(original.get(), opened, m_file.get()))
            return refuse("its owner, permissions or extended attributes cannot be given to the new file");
    } else if (loaded || S_ISDIR(current.st_mode)) {
        return refuse("it is not a regular file");
    }
    if (loaded) {
        // The last look before the rename: another program may have written the file while
        // the new one was made, and its version must stay.
        struct stat last {};
        if (::fstatat(m_folder.get(), m_target.constData(), &last, AT_SYMLINK_NOFOLLOW) != 0 ||
            !(FileStamp::Of(last) == *loaded))
            return refuse("another program changed it since it was read");
    }
    if (::renameat(m_folder.get(), m_name.constData(), m_folder.get(), m_target.constData()) != 0)
        return refuse("the new file cannot be renamed over it");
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
