/*
 * Checks whether file names survive the way from bytes to text and back, and finds names that
 * differ only in bytes. The checks rest on QFile's decodeName and encodeName as a pair; nothing is
 * kept between calls, and only the lookalike search reads a folder.
 */
#include "FileNames.h"

#include <QFile>
#include <QFileInfo>

#include <dirent.h>

#include <memory>

namespace nv {

bool NameRoundTrips(const QByteArray& bytes) { return QFile::encodeName(QFile::decodeName(bytes)) == bytes; }

std::optional<QString> PathFromBytes(const QByteArray& bytes) {
    if (!NameRoundTrips(bytes)) return std::nullopt;
    return QFile::decodeName(bytes);
}

bool HasLookalike(const QString& path) {
    const QFileInfo info(path);
    const QString name = info.fileName();
    // Only a replacement character can stand for bytes that were not UTF-8.
    if (!name.contains(QChar::ReplacementCharacter)) return false;
    const QByteArray exact = QFile::encodeName(name);
    const std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(QFile::encodeName(info.absolutePath()).constData()),
                                                     ::closedir);
    if (!folder) return false;
    while (const dirent* entry = ::readdir(folder.get())) {
        const QByteArray raw(entry->d_name);
        // The entry bytes 61 FF read as "a" and U+FFFD, which encode to 61 EF BF BD: raw differs
        // from exact though the text is equal.
        if (raw != exact && QFile::decodeName(raw) == name) return true;
    }
    return false;
}

QString UnfaithfulNameMessage(const QString& shown) {
    return QStringLiteral(
               "Cannot open the file \"%1\".\nIts name is not valid UTF-8 text: the viewer cannot name it "
               "without the risk of reaching another file.")
        .arg(shown);
}

}  // namespace nv
