#include "FileReplace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace nv {

namespace {

void SyncFolder(const QString& folder) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

bool ReplaceFile(const QString& replacement, const QString& target) {
    const QFileInfo info(target);
    // A file the user may not write, or that nobody may write (a read-only file, also for
    // root), keeps its content, even where its folder would allow replacing it.
    const bool anyWrite = info.permissions() & (QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther);
    const bool replaced = info.isFile() && info.isWritable() && anyWrite &&
                          QFile::setPermissions(replacement, info.permissions()) &&
                          std::rename(QFile::encodeName(replacement).constData(), QFile::encodeName(target).constData()) == 0;
    if (!replaced) {
        QFile::remove(replacement);
        return false;
    }
    SyncFolder(info.absolutePath());
    return true;
}

QString WorkBaseFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/Temp");
}

}  // namespace nv
