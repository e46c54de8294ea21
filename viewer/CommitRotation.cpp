// Writing page rotations back into the shown file.

#include "CNorvaleViewerView.h"
#include "WaitCursor.h"
#include "WriteBack.h"

#include <QFileInfo>

bool CNorvaleViewerView::CommitRotation(bool reload) {
    const nv::WaitCursor wait;
    if (!HasShownFile()) return false;
    if (m_pImage->IsUnrotated() || !m_loadedStamp) return false;
    // A link keeps pointing at the file it names: the file it leads to is rewritten.
    const QFileInfo shown(m_files.CurrentFile());
    const QString file = shown.isSymLink() ? shown.canonicalFilePath() : shown.absoluteFilePath();
    if (!nv::WriteRotationsBack(*m_pImage, file, *m_loadedStamp)) return false;
    if (reload) LoadImageFile(m_files.CurrentFile(), false);
    return true;
}
