/*
 * Explains in words for the user why a path cannot be read as a regular file; an empty string
 * means that it can. The path is opened first and then examined through the descriptor, so the
 * kind is judged on the very file that was opened, even if the name changes hands meanwhile.
 */
#include "RegularFile.h"

#include "UniqueFd.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <cerrno>

namespace nv {

namespace {

QString KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return QStringLiteral("It is a folder, not a file.");
    if (S_ISFIFO(mode)) return QStringLiteral("It is a named pipe (FIFO), not a regular file.");
    if (S_ISSOCK(mode)) return QStringLiteral("It is a socket, not a regular file.");
    if (S_ISCHR(mode) || S_ISBLK(mode)) return QStringLiteral("It is a device, not a regular file.");
    return QStringLiteral("It is not a regular file.");
}

}  // namespace

QString WhyNotReadable(const QString& path) {
    const QString head = QStringLiteral("Cannot open the file \"%1\".\n").arg(QDir::toNativeSeparators(path));
    // O_NONBLOCK: a pipe opens at once instead of waiting for a writer; O_NOCTTY: a terminal
    // does not become ours.
    const UniqueFd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return head + qt_error_string(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return head + qt_error_string(errno);
    // A folder opens for reading without an error, so only its mode turns it away.
    if (!S_ISREG(st.st_mode)) return head + KindOf(st.st_mode);
    return {};
}

}  // namespace nv
