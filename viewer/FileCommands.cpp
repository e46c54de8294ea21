// Save As, Delete and Properties of the shown file.

#include "CNorvaleViewerView.h"
#include "Dialogs.h"
#include "FileReplace.h"
#include "PageWriteBack.h"
#include "PropertiesDialog.h"
#include "WaitCursor.h"
#include "WorkFolder.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

QString Name(const QString& path) { return QFileInfo(path).fileName(); }

QString SystemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

const QString kChanged = QStringLiteral("Another program changed or replaced it since it was shown.");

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

// Copies the shown file, as it was shown, over target in one step, so that a failed copy
// leaves nothing behind and an existing target stays whole until the copy is complete. The
// file copied is the one opened and found to be the file shown: never another that took
// its name. Whatever target's name leads to (a link planted in a shared folder) is replaced,
// never written through. A copy onto the shown file itself fails.
bool CopyShownFile(const QString& source, const nv::FileStamp& shown, const QString& target, QString* why) {
    const nv::UniqueFd in(::open(QFile::encodeName(source).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened {};
    if (!in || ::fstat(in.get(), &opened) != 0) {
        *why = errno == ENOENT ? QStringLiteral("The shown file is gone.")
                               : QStringLiteral("The shown file cannot be opened (%1).").arg(SystemError(errno));
        return false;
    }
    if (!(nv::FileStamp::Of(opened) == shown)) {
        *why = kChanged;
        return false;
    }
    const auto copy = nv::ReplacementFile::Create(target, why);
    return copy && CopyContent(in.get(), copy->fd().get(), why) && copy->Replace(std::nullopt, why);
}

bool IsSameFile(const QString& a, const QString& b) {
    struct stat sa {};
    struct stat sb {};
    return ::stat(QFile::encodeName(a).constData(), &sa) == 0 && ::stat(QFile::encodeName(b).constData(), &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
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
    if (HasShownFile()) SaveAs();
}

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
    if (!IsShownFileUnchanged()) return fail(kChanged);
    const QString itself = QStringLiteral("The copy would be the shown file itself.");
    // The shown file itself takes the rotations first, then the copy is made of it; where they
    // cannot be written there, the copy is written from the pages as shown, turns included.
    QString why;
    const Commit commit = WriteRotations(true, &why);
    if (commit != Commit::Failed) {
        if (!HasShownFile() || !m_loadedStamp) return fail(QStringLiteral("The rewritten file cannot be read again."));
        if (IsSameFile(source, target)) return fail(itself);
        bool copied = false;
        const QString shown = ShownFileTarget();
        const nv::FileStamp stamp = *m_loadedStamp;
        RunFileWork(QStringLiteral("Saving %1 ...").arg(Name(target)),
                    [&](const nv::ProgressFn&) { copied = CopyShownFile(shown, stamp, target, &why); });
        return copied || fail(why);
    }
    if (!IsShownFileUnchanged()) return fail(kChanged);
    if (IsSameFile(source, target)) return fail(itself);
    const auto work = nv::WorkFolder::Create();
    if (!work) return fail(QStringLiteral("No work folder can be made below %1.").arg(nv::WorkBaseFolder()));
    const auto copy = nv::ReplacementFile::Create(target, &why);
    std::optional<nv::WriteBackJob> job = m_pImage->WriteBackSnapshot(work->path());
    if (!copy) return fail(why);
    if (!job) return fail(QStringLiteral("The pages could not be written."));
    bool written = false;
    RunFileWork(QStringLiteral("Saving %1 ...").arg(Name(target)), [&](const nv::ProgressFn& progress) {
        job->progress = progress;
        written = nv::SavePages(*job, copy->fd().get(), job->source, &why) && copy->Replace(std::nullopt, &why);
    });
    return written || fail(why);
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
    if (now != m_loadedStamp) return fail(kChanged);
    if (::unlink(QFile::encodeName(path).constData()) != 0) {
        switch (errno) {
        case EACCES:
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
    update();
}

void CNorvaleViewerView::OnFileProperties() {
    if (!HasShownFile()) return;
    const QString path = m_files.CurrentFile();
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        Dialogs().ShowMessage(
            window(),
            QStringLiteral("The properties of \"%1\" cannot be shown.\n\n%2")
                .arg(Name(path), errno == ENOENT ? QStringLiteral("It is gone.") : SystemError(errno)),
            {}, QMessageBox::Warning);
        return;
    }
    if (AskFileManager(path)) return;
    auto* dialog = new CPropertiesDialog(path, window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
}
