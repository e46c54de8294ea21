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
        QDir(folder.isEmpty() ? QStringLiteral("/") : folder)
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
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

FileList FileList::ForFile(const QString& path) {
    if (path.isEmpty()) return {{}, -1};
    QStringList files = ListTiffFiles(path.left(path.lastIndexOf(QLatin1Char('/'))));
    const int current = int(files.indexOf(path));
    return {std::move(files), current};
}

int FileList::Target(Step step) const {
    switch (step) {
    case Step::First: return 0;
    case Step::Previous: return m_nCurrentFile - 1;
    case Step::Next: return m_nCurrentFile + 1;
    case Step::Last: return Size() - 1;
    }
    return m_nCurrentFile;
}

bool FileList::MoveTo(int index) {
    if (IsEmpty()) return false;
    // Any index at or past the end, however large, wraps to the first entry.
    if (index >= Size()) m_nCurrentFile = 0;
    else if (index < 0) m_nCurrentFile = Size() - 1;
    else m_nCurrentFile = index;
    return true;
}

int FileList::RemoveCurrent() {
    if (!HasCurrent()) return -1;
    const int removed = m_nCurrentFile;
    m_arrFiles.removeAt(removed);
    m_nCurrentFile = removed - 1;
    return removed;
}

}  // namespace nv
