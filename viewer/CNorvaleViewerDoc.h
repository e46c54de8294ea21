#pragma once

#include <QString>

class CNorvaleViewerView;

// The document names the opened file and writes pending rotations back before it is
// replaced or closed; it holds no image data. OpenDocumentFile carries the rules by which
// a file reaches the one document and its one view.
class CNorvaleViewerDoc {
public:
    explicit CNorvaleViewerDoc(CNorvaleViewerView* view) : m_pView(view) {}

    QString GetPathName() const { return m_strPathName; }
    QString GetTitle() const { return m_strTitle; }

    // A new, empty document: no path, the view shows nothing.
    void OnNewDocument();

    // Opens path in the document: the same path only activates the window; otherwise the
    // pending rotations are committed, the file is checked for reading (a clear message and
    // false when that fails) and the view loads it. The caption names the document after.
    bool OpenDocumentFile(const QString& path);

    // Called before the document is replaced: commits pending rotations (a failure is told
    // and the document is replaced all the same).
    bool SaveModified();
    // Called before the window closes: commits pending rotations and, when they cannot be
    // written, asks whether to save them elsewhere, discard them or stay. False: stay.
    bool CanCloseFrame();

    static QString FullPath(const QString& path);

private:
    void SetCaptionFromDocument() const;

    CNorvaleViewerView* const m_pView;
    QString m_strPathName;
    QString m_strTitle;
};
