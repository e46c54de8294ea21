/*
 * Turns a requested path into the one open document: the old file's rotations are committed first,
 * then path and title change, and the view's initial update reads the new path back.
 */
#include "CNorvaleViewerDoc.h"

#include "CNorvaleViewerView.h"
#include "RegularFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

// Makes "a/../b.tif" and "b.tif" compare equal; symbolic links are not resolved, so a link and its
// target count as different files.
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
    // Examined without waiting: a pipe named like an image would hold the window for ever.
    if (const QString refused = nv::WhyNotReadable(full); !refused.isEmpty()) {
        m_pView->Dialogs().ShowMessage(m_pView->window(), refused, {}, QMessageBox::Warning);
        return false;
    }
    // Set before OnInitialUpdate, which asks GetPathName what to load; a file refused above leaves
    // the old path and title standing.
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
