// Saving chosen pages of the shown file as a new TIFF file, losslessly.

#include "CNorvaleViewerView.h"
#include "FileReplace.h"
#include "PageRange.h"
#include "TiffWriter.h"
#include "WaitCursor.h"
#include "WorkFolder.h"

#include <QFileInfo>

namespace {

// Writes pages of source, each turned by its angle, into a new file that takes target's
// name only once it is complete. False and *why when it cannot; target is then as it was.
bool WritePages(const QString& source, const std::vector<int>& pages, const std::vector<int>& angles,
                const QString& target, const nv::FileStamp& loaded, QString* why, const nv::ProgressFn& progress) {
    // A link in target's place is replaced, never written through; a file that was there
    // stays whole until the new one is complete.
    const auto newFile = nv::ReplacementFile::Create(target, why);
    if (!newFile) return false;
    const auto work = nv::WorkFolder::Create();
    nv::TiffPageWriter::Options options;
    if (work) options.workFolder = work->path();
    auto writer = nv::TiffPageWriter::Create(newFile->fd().get(), target, nv::NeedsBigTiff(source), why, options);
    if (!writer) return false;
    for (size_t i = 0; i < pages.size(); ++i) {
        const int page = pages[i];
        const int angle = size_t(page) < angles.size() ? angles[size_t(page)] : 0;
        if (!writer->AppendPage(source, page, angle, why)) return false;
        if (progress) progress(int(i) + 1, int(pages.size()));
    }
    if (!writer->Close(why)) return false;
    // Pages read from a file rewritten meanwhile may mix two versions of it.
    if (nv::FileStamp::Of(source) != loaded) {
        *why = QStringLiteral("The file changed on disk while its pages were being saved.");
        return false;
    }
    return newFile->Replace(std::nullopt, why);
}

}  // namespace

void CNorvaleViewerView::OnSavePages() {
    if (!HasShownFile()) return;
    const QString caption = QStringLiteral("Save Pages");
    const int count = int(m_pImage->PageCount());
    CViewDialogs::SavePagesChoice choice;
    if (!Dialogs().ChooseSavePages(window(), m_pImage->CurrentPage() + 1, count, &choice)) return;
    const auto refuse = [&](const QString& text) {
        Dialogs().ShowMessage(window(), text, caption, QMessageBox::Warning);
    };
    QString why;
    const std::vector<int> pages = nv::ParsePageRange(choice.pages, count, &why);
    if (pages.empty()) return refuse(why);
    if (choice.fileName.isEmpty()) return;
    const QString source = QFileInfo(m_files.CurrentFile()).canonicalFilePath();
    // The pages are copied from the file, not from what is shown: a file another program
    // changed since it was read would give other pages than the ones the user chose.
    const std::optional<nv::FileStamp> now = nv::FileStamp::Of(source);
    if (!m_loadedStamp || !now || *now != *m_loadedStamp)
        return refuse(QStringLiteral("%1 has changed on disk since it was read. Its pages were not saved; "
                                     "look at it again first.")
                          .arg(QFileInfo(source).fileName()));
    const QFileInfo target(choice.fileName);
    if (target.exists() && target.canonicalFilePath() == source)
        return refuse(QStringLiteral("The pages cannot be saved over the file they come from."));
    const nv::WaitCursor wait;
    bool written = false;
    const std::vector<int> angles = PageAngles();
    const nv::FileStamp loaded = *m_loadedStamp;
    RunFileWork(QStringLiteral("Saving pages as %1 ...").arg(target.fileName()), [&](const nv::ProgressFn& progress) {
        written = WritePages(source, pages, angles, target.absoluteFilePath(), loaded, &why, progress);
    });
    if (!written) return refuse(QStringLiteral("The pages could not be saved as %1. %2").arg(target.fileName(), why));
    if (m_pFrame)
        m_pFrame->SetStatusText(pages.size() == 1
                                    ? QStringLiteral("1 page saved as %1.").arg(target.fileName())
                                    : QStringLiteral("%1 pages saved as %2.").arg(pages.size()).arg(target.fileName()));
}
