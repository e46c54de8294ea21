#include "CNorvaleViewerDoc.h"

#include "CNorvaleViewerView.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

QString CNorvaleViewerDoc::FullPath(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

void CNorvaleViewerDoc::SetCaptionFromDocument() const {
    m_pView->window()->setWindowTitle(m_strTitle + QStringLiteral(" - ") + QCoreApplication::applicationName());
}

void CNorvaleViewerDoc::OnNewDocument() {
    SaveModified();
    m_strPathName.clear();
    m_strTitle = QStringLiteral("Untitled");
    m_pView->OnInitialUpdate();
    SetCaptionFromDocument();
}

bool CNorvaleViewerDoc::OpenDocumentFile(const QString& path) {
    const QString full = FullPath(path);
    if (!m_strPathName.isEmpty() && full == m_strPathName) {
        m_pView->window()->activateWindow();
        return true;
    }
    if (!SaveModified()) return false;
    QFile file(full);
    if (!file.open(QIODevice::ReadOnly)) {
        m_pView->Dialogs().ShowMessage(
            m_pView->window(),
            QStringLiteral("Cannot open the file \"%1\".\n%2").arg(QDir::toNativeSeparators(full), file.errorString()),
            {}, QMessageBox::Warning);
        return false;
    }
    file.close();
    m_strPathName = full;
    m_strTitle = QFileInfo(full).fileName();
    m_pView->OnInitialUpdate();
    SetCaptionFromDocument();
    return true;
}

bool CNorvaleViewerDoc::SaveModified() {
    m_pView->CommitRotation(false);
    return true;
}

bool CNorvaleViewerDoc::CanCloseFrame() { return m_pView->QueryClose(); }
