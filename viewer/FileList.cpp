#include "FileList.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace nv {

namespace {

bool HasTiffExtension(const QString& full) {
    // The extension follows the last dot of the whole path, so a name without a dot in a
    // folder called x.tif does not count.
    const QString extension = full.mid(full.lastIndexOf(QLatin1Char('.')) + 1).toLower();
    return extension == QLatin1String("tif") || extension == QLatin1String("tiff");
}

}  // namespace

QStringList ListTiffFiles(const QString& folder) {
    QStringList names =
        QDir(folder.isEmpty() ? QStringLiteral("/") : folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        const int folded = a.compare(b, Qt::CaseInsensitive);
        return folded != 0 ? folded < 0 : a.compare(b, Qt::CaseSensitive) < 0;
    });
    QStringList files;
    for (const QString& name : names) {
        const QString full = folder + QLatin1Char('/') + name;
        if (QFileInfo(full).isDir() || !HasTiffExtension(full)) continue;
        files.append(full);
    }
    return files;
}

}  // namespace nv
