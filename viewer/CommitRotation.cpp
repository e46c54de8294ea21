// Writing page rotations back into the shown file.

#include "CNorvaleViewerView.h"
#include "WaitCursor.h"
#include "WriteBack.h"

#include <QFileInfo>

bool CNorvaleViewerView::CommitRotation(bool reload) {
    const nv::WaitCursor wait;
    if (!IsReady() || m_nCurrentFile < 0 || m_nCurrentFile >= m_arrFiles.size()) return false;
    if (m_pImage->IsUnrotated() || !m_loadedStamp) return false;
    // A link keeps pointing at the file it names: the file it leads to is rewritten.
    const QFileInfo shown(m_arrFiles[m_nCurrentFile]);
    const QString file = shown.isSymLink() ? shown.canonicalFilePath() : shown.absoluteFilePath();
    if (!nv::WriteRotationsBack(*m_pImage, file, *m_loadedStamp)) return false;
    if (reload) LoadImageFile(m_arrFiles[m_nCurrentFile], false);
    return true;
}
