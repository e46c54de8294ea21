/*
 * Copies a file to another path only while it still matches the stamp taken earlier, and tells
 * whether two paths reach one file. The copy passes through a ReplacementFile, and the first step
 * to fail ends it with false and a reason.
 */
#include "FileCopy.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <vector>

namespace nv {

namespace {

QString SystemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Copies the open file `in` into the new file `out`.
bool CopyContent(int in, int out, QString* why) {
    std::vector<char> buffer(size_t(1) << 20);
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            *why = QStringLiteral("The shown file cannot be read (%1).").arg(SystemError(errno));
            return false;
        }
        if (got == 0) return true;
        // A write may take fewer bytes than offered: if 1000000 of 1048576 go out, the next round
        // starts at offset 1000000 with 48576 left.
        for (ssize_t put = 0; put < got;) {
            const ssize_t n = ::write(out, buffer.data() + put, size_t(got - put));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                *why = errno == ENOSPC || errno == EDQUOT
                           ? QStringLiteral("The disk is full.")
                           : QStringLiteral("The copy cannot be written (%1).").arg(SystemError(errno));
                return false;
            }
            put += n;
        }
    }
}

}  // namespace

QString ChangedSinceShown() { return QStringLiteral("Another program changed or replaced it since it was shown."); }

bool CopyShownFile(const QString& source, const FileStamp& shown, const QString& target, QString* why) {
    // O_NONBLOCK keeps the open from hanging when a FIFO without a writer has taken the name.
    const UniqueFd in(::open(QFile::encodeName(source).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened {};
    if (!in || ::fstat(in.get(), &opened) != 0) {
        *why = errno == ENOENT ? QStringLiteral("The shown file is gone.")
                               : QStringLiteral("The shown file cannot be opened (%1).").arg(SystemError(errno));
        return false;
    }
    // The status comes from the open descriptor, so renaming another file over the path cannot
    // change what is read below.
    if (!(FileStamp::Of(opened) == shown)) {
        *why = ChangedSinceShown();
        return false;
    }
    const auto copy = ReplacementFile::Create(target, why);
    // Replace comes last, reached only after the source was read to its end.
    return copy && CopyContent(in.get(), copy->fd().get(), why) && copy->Replace(std::nullopt, why);
}

// Inode numbers repeat across file systems, so the device must match too.
bool IsSameFile(const QString& a, const QString& b) {
    struct stat sa {};
    struct stat sb {};
    return ::stat(QFile::encodeName(a).constData(), &sa) == 0 && ::stat(QFile::encodeName(b).constData(), &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace nv
