// Writing page rotations back into the shown file, and telling when that fails.

#include "CNorvaleViewerView.h"
#include "WaitCursor.h"
#include "WriteBack.h"

#include <QFileInfo>
#include <QTimer>

#include <utility>

#include <vector>

namespace {

QString TurnsNotSaved(const QString& file) {
    return QStringLiteral("The turns could not be saved in \"%1\".").arg(QFileInfo(file).fileName());
}

}  // namespace

QString CNorvaleViewerView::ShownFileTarget() const {
    // A link keeps pointing at the file it names: the file it leads to is rewritten.
    const QFileInfo shown(m_files.CurrentFile());
    return shown.isSymLink() ? shown.canonicalFilePath() : shown.absoluteFilePath();
}

bool CNorvaleViewerView::IsShownFileUnchanged() const {
    return m_loadedStamp && nv::FileStamp::Of(m_files.CurrentFile()) == m_loadedStamp;
}

CNorvaleViewerView::Commit CNorvaleViewerView::WriteRotations(bool reload, QString* why) {
    if (!HasShownFile() || (m_bTurnsLostTold && !reload)) return Commit::Nothing;
    if (m_pImage->IsUnrotated()) return Commit::Nothing;
    const nv::WaitCursor wait;
    if (!m_loadedStamp) {
        *why = QStringLiteral("The file could not be examined when it was read.");
        return Commit::Failed;
    }
    const QString file = ShownFileTarget();
    const QString what = QStringLiteral("Saving the turns in %1 ...").arg(QFileInfo(file).fileName());
    const auto run = [this, &what](const auto& work) { RunFileWork(what, work); };
    if (!nv::WriteRotationsBack(*m_pImage, file, *m_loadedStamp, nullptr, why, nv::ReplacementFile::Naming::Unnamed,
                                run))
        return Commit::Failed;
    if (reload) LoadImageFile(m_files.CurrentFile(), false);
    return Commit::Written;
}

bool CNorvaleViewerView::CommitRotation(bool reload) {
    QString why;
    const Commit outcome = WriteRotations(reload, &why);
    if (outcome != Commit::Failed) return outcome == Commit::Written;
    const QString file = m_files.CurrentFile();
    QString text = TurnsNotSaved(file) + QStringLiteral("\n\n") + why + QStringLiteral("\n\n");
    if (!reload) {
        // Leaving the file: it is told once, and the move goes on without the turns.
        m_bTurnsLostTold = true;
        text += QStringLiteral("The file is unchanged; the turns are discarded.");
    } else if (const auto now = nv::FileStamp::Of(file); now && !(*now == *m_loadedStamp)) {
        // Another program's version is on the disk now (another viewer saved first): shown as
        // it is, at the same page and with the same turns, so that the next Save writes them
        // into it instead of being refused again.
        text += ReadAgainKeepingTurns(file)
                    ? QStringLiteral(
                          "It has been read again as it is now, with your turns: Save writes them into it, "
                          "Save As into another file.")
                    : QStringLiteral(
                          "It has been read again as it is now; its pages changed, so the turns could not "
                          "be kept.");
    } else {
        text += QStringLiteral(
            "The file is unchanged. The turns stay while it is shown; Save As can write "
            "them into another file.");
    }
    Dialogs().ShowMessage(window(), text, {}, QMessageBox::Warning);
    return false;
}

bool CNorvaleViewerView::ReadAgainKeepingTurns(const QString& file) {
    const int page = m_pImage->CurrentPage();
    m_pImage->IsUnrotated();  // stores the shown page's angle with the others
    const std::vector<int> angles = m_pImage->PageRotations();
    LoadImageFile(file, false);
    if (!IsReady()) return false;
    const bool samePages = m_pImage->PageCount() == angles.size();
    if (samePages) {
        for (size_t i = 0; i < angles.size(); ++i) {
            if (angles[i] % 360 == 0) continue;
            m_pImage->SelectPage(int(i));
            for (int quarter = 0; quarter < (angles[i] / 90 % 4 + 4) % 4; ++quarter) m_pImage->RotateRight();
        }
    }
    m_pImage->SelectPage(page);
    UpdateTitle();
    return samePages;
}

void CNorvaleViewerView::RunFileWork(const QString& what,
                                     const std::function<void(const nv::ProgressFn& progress)>& work) {
    m_bWorking = true;
    const auto show = [this, &what](int done, int total) {
        if (m_pFrame) m_pFrame->ShowProgress(what, done, total);
    };
    const auto hide = [this] {
        if (m_pFrame) m_pFrame->HideProgress();
    };
    try {
        nv::RunLongWork(work, show, hide);
    } catch (...) {
        m_bWorking = false;
        throw;
    }
    m_bWorking = false;
    if (std::exchange(m_bCloseWhenDone, false)) QTimer::singleShot(0, window(), &QWidget::close);
}

bool CNorvaleViewerView::QueryClose() {
    // A file being written is finished first; the window closes then. One being read is
    // let go of: nothing is lost, and it may not answer for a long time.
    if (m_bWorking) {
        m_bCloseWhenDone = true;
        return false;
    }
    QString why;
    if (WriteRotations(false, &why) != Commit::Failed) return true;
    const QString text = TurnsNotSaved(m_files.CurrentFile()) + QStringLiteral("\n\n") + why +
                         QStringLiteral("\n\nSave them in another file?");
    switch (Dialogs().AskUnsavedTurns(window(), text)) {
    case CViewDialogs::UnsavedTurns::SaveAs: return SaveAs();
    case CViewDialogs::UnsavedTurns::Discard: return true;
    case CViewDialogs::UnsavedTurns::Cancel: return false;
    }
    return false;
}
