/*
 * Judges where a binary lies from the file system. One check climbs from the path to the root and
 * stops at the first part that fails, with lstat as the default reader. The other derives the data
 * folder from the binary's own, reads the entry there and compares its program with the binary. In
 * both, what cannot be read counts as a no.
 */
#include "Installation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>

namespace {

// The program of a desktop entry's Exec value: its first argument, unquoted.
QString ExecProgram(const QString& exec) {
    const QString value = exec.trimmed();
    if (!value.startsWith(QLatin1Char('"'))) return value.section(QLatin1Char(' '), 0, 0);
    QString program;
    for (qsizetype i = 1; i < value.size(); ++i) {
        if (value[i] == QLatin1Char('"')) return program;
        // The backslash is dropped and the next character kept, so an escaped quote does not end
        // the program.
        if (value[i] == QLatin1Char('\\') && i + 1 < value.size()) ++i;
        program += value[i];
    }
    return {};  // no closing quote
}

bool SameFile(const QString& a, const QString& b) {
    struct stat first {
    }, second{};
    // Device and inode are compared after following links, so two spellings of one file match; a
    // missing file matches nothing.
    return stat(QFile::encodeName(a).constData(), &first) == 0 &&
           stat(QFile::encodeName(b).constData(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

}  // namespace

bool OnlyRootCanReplace(const QString& path, const StatFunction& statOf) {
    if (!QDir::isAbsolutePath(path)) return false;
    QString current = QDir::cleanPath(path);
    for (;;) {
        struct stat attributes {};
        if (!statOf(QFile::encodeName(current), attributes)) return false;
        // The climb makes each folder the final part once, so a link higher up is seen too:
        // /usr/bin/app, /usr/bin, /usr, then /.
        if (S_ISLNK(attributes.st_mode) || attributes.st_uid != 0) return false;
        if (attributes.st_mode & (S_IWGRP | S_IWOTH)) return false;
        if (current == QLatin1String("/")) return true;
        current = QFileInfo(current).path();
    }
}

bool OnlyRootCanReplace(const QString& path) {
    return OnlyRootCanReplace(path, [](const QByteArray& name, struct stat& attributes) {
        return lstat(name.constData(), &attributes) == 0;
    });
}

QString InstalledDesktopEntry(const QString& exePath, const QString& desktopId, const QStringList& dataDirs) {
    const QString share = QDir::cleanPath(QFileInfo(exePath).path() + QStringLiteral("/../share"));
    const bool seen = std::any_of(dataDirs.begin(), dataDirs.end(),
                                  [&share](const QString& dir) { return QDir::cleanPath(dir) == share; });
    if (!seen) return {};
    const QString entry = share + QStringLiteral("/applications/") + desktopId;
    QFile file(entry);
    if (!file.open(QIODevice::ReadOnly)) return {};
    bool inMainGroup = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        // Other groups, such as actions, can carry Exec lines of their own, which must not count.
        if (line.startsWith(QLatin1Char('['))) inMainGroup = line == QLatin1String("[Desktop Entry]");
        if (!inMainGroup || !line.startsWith(QLatin1String("Exec="))) continue;
        QString program = ExecProgram(line.mid(5));
        if (!program.isEmpty() && !program.contains(QLatin1Char('/')))
            program = QStandardPaths::findExecutable(program);
        // The first Exec line of the main group decides.
        return !program.isEmpty() && SameFile(program, exePath) ? entry : QString();
    }
    return {};
}
