// Save As, Delete and Properties of the shown file.

#include "CNorvaleViewerView.h"
#include "Dialogs.h"
#include "FileReplace.h"
#include "PropertiesDialog.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <sys/stat.h>

namespace {

// Copies source over target in one step, so that a failed copy leaves nothing behind and
// an existing target stays whole until the copy is complete. The copy is made under a new
// name of its own and renamed over the target: whatever the target's name leads to (a link
// planted in a shared folder) is replaced, never written through. A copy onto the source
// itself fails.
bool CopyOver(const QString& source, const QString& target) {
    const QFileInfo from(source);
    const QFileInfo to(target);
    if (to.exists() && from.canonicalFilePath() == to.canonicalFilePath()) return false;
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) return false;
    struct stat status {};
    if (::fstat(in.handle(), &status) != 0) return false;
    // A new copy is as private as its source, less what the umask takes.
    const auto copy = nv::ReplacementFile::Unique(target, status.st_mode);
    if (!copy) return false;
    QFile out;
    if (!out.open(copy->fd().get(), QIODevice::WriteOnly, QFileDevice::DontCloseHandle)) return false;
    constexpr qint64 kChunk = 1 << 20;
    while (!in.atEnd()) {
        const QByteArray chunk = in.read(kChunk);
        if (chunk.isEmpty() || out.write(chunk) != chunk.size()) return false;
    }
    return out.flush() && copy->Replace(std::nullopt);
}

// The desktop's file manager shows its own property sheet when one runs.
bool AskFileManager(const QString& path) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString service = QStringLiteral("org.freedesktop.FileManager1");
    if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(service)) return false;
    QDBusMessage call = QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/FileManager1"),
                                                       service, QStringLiteral("ShowItemProperties"));
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    return bus.call(call, QDBus::Block, 3000).type() == QDBusMessage::ReplyMessage;
}

}  // namespace

void CNorvaleViewerView::OnFileSaveAs() {
    if (!HasShownFile()) return;
    const QString target = Dialogs().SaveAsFileName(window());
    if (target.isEmpty()) return;
    // The shown file itself takes the rotations first, then the copy is made of it.
    CommitRotation(true);
    CopyOver(m_files.CurrentFile(), target);
}

void CNorvaleViewerView::OnFileDelete() {
    if (!HasShownFile()) return;
    // Pending rotations go with the file.
    m_pImage->ReleaseImage();
    QFile::remove(m_files.CurrentFile());
    // The entry that moves into the deleted one's place is shown next.
    GoToFile(m_files.RemoveCurrent());
    update();
}

void CNorvaleViewerView::OnFileProperties() {
    if (!HasShownFile()) return;
    const QString path = m_files.CurrentFile();
    if (AskFileManager(path)) return;
    auto* dialog = new CPropertiesDialog(path, window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
}
