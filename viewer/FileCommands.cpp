// Save As, Delete and Properties of the shown file.

#include "CNorvaleViewerView.h"
#include "Dialogs.h"
#include "FileCopy.h"
#include "PropertiesDialog.h"
#include "WaitCursor.h"
#include "WriteBack.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace {

QString Name(const QString& path) { return QFileInfo(path).fileName(); }

// strerror answers in the locale's encoding, hence fromLocal8Bit.
QString SystemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

const QString kChanged = nv::ChangedSinceShown();

// The desktop's file manager shows its own property sheet when one runs.
bool AskFileManager(const QString& path) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString service = QStringLiteral("org.freedesktop.FileManager1");
    // False here, as on an error reply below, sends OnFileProperties to the viewer's own dialog.
    if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(service)) return false;
    QDBusMessage call = QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/FileManager1"),
                                                       service, QStringLiteral("ShowItemProperties"));
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    // Waits at most 3 seconds; a timeout comes back as an error message, not a reply, and so gives
    // false.
    return bus.call(call, QDBus::Block, 3000).type() == QDBusMessage::ReplyMessage;
}

}  // namespace

void CNorvaleViewerView::OnFileSaveAs() {
    if (HasShownFile()) SaveAs();
}

// True only when the new file was written. QueryClose returns this result, so a cancelled or
// failed save keeps the window open.
bool CNorvaleViewerView::SaveAs() {
    const QString target = Dialogs().SaveAsFileName(window());
    if (target.isEmpty()) return false;
    const nv::WaitCursor wait;
    const QString source = m_files.CurrentFile();
    const auto fail = [&](const QString& why) {
        Dialogs().ShowMessage(
            window(), QStringLiteral("\"%1\" could not be saved as \"%2\".\n\n%3").arg(Name(source), Name(target), why),
            {}, QMessageBox::Warning);
        return false;
    };
    // Checked before anything is written: both the turns and the copy are meant for the file as it
    // was loaded.
    if (!IsShownFileUnchanged()) return fail(kChanged);
    const QString itself = QStringLiteral("The copy would be the shown file itself.");
    // The shown file itself takes the rotations first, then the copy is made of it; where they
    // cannot be written there, the copy is written from the pages as shown, turns included.
    QString why;
    // With reload true the write is tried even if the user was already told that the turns are
    // lost. Having no turns to write gives Nothing, which takes the copying branch as Written
    // does.
    const Commit commit = WriteRotations(true, &why);
    if (commit != Commit::Failed) {
        // After a write the file has been loaded anew, and that load may have failed, leaving no
        // file or no stamp to copy by.
        if (!HasShownFile() || !m_loadedStamp) return fail(QStringLiteral("The rewritten file cannot be read again."));
        if (nv::IsSameFile(source, target)) return fail(itself);
        bool copied = false;
        // For a link this is the file it leads to, the same one WriteRotations rewrote.
        const QString shown = ShownFileTarget();
        const nv::FileStamp stamp = *m_loadedStamp;
        // The work reports through copied and why, captured by reference; both are read only after
        // RunFileWork has returned.
        RunFileWork(QStringLiteral("Saving %1 ...").arg(Name(target)),
                    [&](const nv::ProgressFn&) { copied = nv::CopyShownFile(shown, stamp, target, &why); });
        return copied || fail(why);
    }
    // Checked again, because a change on the disk may be the very reason the turns could not be
    // written.
    if (!IsShownFileUnchanged()) return fail(kChanged);
    if (nv::IsSameFile(source, target)) return fail(itself);
    // Handed to WriteShownPages so that its work runs through RunFileWork, which shows progress
    // and makes QueryClose put off closing until it is done.
    const auto run = [&](const auto& work) { RunFileWork(QStringLiteral("Saving %1 ...").arg(Name(target)), work); };
    return nv::WriteShownPages(*m_pImage, target, std::nullopt, nullptr, &why, nv::ReplacementFile::Naming::Unnamed,
                               run) ||
           fail(why);
}

void CNorvaleViewerView::OnFileDelete() {
    if (!HasShownFile()) return;
    const QString path = m_files.CurrentFile();
    const auto fail = [&](const QString& why) {
        Dialogs().ShowMessage(window(), QStringLiteral("\"%1\" was not deleted.\n\n%2").arg(Name(path), why), {},
                              QMessageBox::Warning);
    };
    // Only the file the user sees goes: not another that took its name since.
    const auto now = nv::FileStamp::Of(path);
    if (!now) return fail(errno == ENOENT ? QStringLiteral("It is gone.") : SystemError(errno));
    // Both sides are optional: a file that could not be examined when it was loaded has no stamp,
    // differs from any present one, and is not deleted.
    if (now != m_loadedStamp) return fail(kChanged);
    // Takes away the name itself: where path is a link, the link goes and the file it leads to
    // stays.
    if (::unlink(QFile::encodeName(path).constData()) != 0) {
        switch (errno) {
        case EACCES:
        // Removing a name needs write permission on the folder, not on the file, so the message
        // speaks of the folder.
        case EPERM: return fail(QStringLiteral("You may not delete files in its folder."));
        case EROFS: return fail(QStringLiteral("It is on a disk that cannot be written."));
        case ENOENT: return fail(QStringLiteral("It is gone."));
        default: return fail(SystemError(errno));
        }
    }
    // Pending rotations go with the file.
    m_pImage->ReleaseImage();
    // The entry that moves into the deleted one's place is shown next.
    GoToFile(m_files.RemoveCurrent());
    // Only asks for a repaint; Qt paints once control is back in the event loop, after the image
    // and the list have changed.
    update();
}

void CNorvaleViewerView::OnFileProperties() {
    if (!HasShownFile()) return;
    const QString path = m_files.CurrentFile();
    struct stat st {};
    // Serves only to learn whether the file can be reached. stat follows links, so a link whose
    // file has vanished is told as gone too.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        Dialogs().ShowMessage(
            window(),
            QStringLiteral("The properties of \"%1\" cannot be shown.\n\n%2")
                .arg(Name(path), errno == ENOENT ? QStringLiteral("It is gone.") : SystemError(errno)),
            {}, QMessageBox::Warning);
        return;
    }
    if (AskFileManager(path)) return;
    // show returns at once, so the dialog must outlive this function: it lives on the heap and
    // deletes itself on closing, or goes with its parent window.
    auto* dialog = new CPropertiesDialog(path, window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
}
