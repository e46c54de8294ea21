/*
 * Tests candidate folders in order, and keeps one path in QSettings between runs.
 */
#include "StartFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace {

const QString kLastOpened = QStringLiteral("Settings/LastOpened");

}  // namespace

QString OpenDialogFolder(const QString& shownFile, const QString& lastFile) {
    for (const QString& file : {shownFile, lastFile}) {
        if (file.isEmpty()) continue;
        // The file itself may be gone; only its folder must exist.
        const QFileInfo folder(QFileInfo(file).absolutePath());
        if (folder.isDir()) return folder.absoluteFilePath();
    }
    return QDir::homePath();
}

QString LastOpenedFile() { return QSettings().value(kLastOpened).toString(); }

void RememberOpenedFile(const QString& path) {
    if (path.isEmpty()) return;
    // Made absolute, since a later start may have another working directory.
    QSettings().setValue(kLastOpened, QFileInfo(path).absoluteFilePath());
}
