// Writing page rotations back into the shown file, and telling when that fails.

#include "CNorvaleViewerView.h"
#include "WaitCursor.h"
#include "WriteBack.h"

#include <QFileInfo>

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
    const nv::WaitCursor wait;
    if (!HasShownFile() || (m_bTurnsLostTold && !reload)) return Commit::Nothing;
    if (m_pImage->IsUnrotated()) return Commit::Nothing;
    if (!m_loadedStamp) {
        *why = QStringLiteral("The file could not be examined when it was read.");
        return Commit::Failed;
    }
    const QString file = ShownFileTarget();
    if (!nv::WriteRotationsBack(*m_pImage, file, *m_loadedStamp, nullptr, why)) return Commit::Failed;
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
        // Another program's version is on the disk now: shown as it is, at the same page, so
        // that the next Save writes into it instead of being refused again.
        const int page = m_pImage->CurrentPage();
        LoadImageFile(file, false);
        if (IsReady() && page > 0 && page < int(m_pImage->PageCount())) {
            m_pImage->SelectPage(page);
            UpdateTitle();
        }
        text += QStringLiteral("It has been read again as it is now; turn it again to save the turns.");
    } else {
        text += QStringLiteral(
            "The file is unchanged. The turns stay while it is shown; Save As can write "
            "them into another file.");
    }
    Dialogs().ShowMessage(window(), text, {}, QMessageBox::Warning);
    return false;
}

bool CNorvaleViewerView::QueryClose() {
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
