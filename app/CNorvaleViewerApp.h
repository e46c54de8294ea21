#pragma once

#include <QStringList>

#include <memory>

class CMainFrame;
class CNorvaleViewerDoc;
class CViewDialogs;
class DesktopDatabaseRefresh;

// The application: brings up the frame, the document and the view in their order, opens
// what the command line names, and handles the commands the view does not take.
class CNorvaleViewerApp {
public:
    CNorvaleViewerApp();
    ~CNorvaleViewerApp();

    // Where the view's questions and messages go, the desktop's dialogs when null; set
    // before start-up to answer for a user.
    void SetDialogs(CViewDialogs* dialogs) { m_pDialogs = dialogs; }
    // Start-up; false ends the process before the event loop.
    bool InitInstance(const QStringList& arguments);
    // Start-up from the command line as the system gave it, after Qt took its own options out
    // of it: the file is named by its bytes, and refused when its name does not survive as
    // text (the text would name another file).
    bool InitInstance(int argc, char* argv[]);
    // Run before Qt reads its options from the command line: an argument that names an
    // existing file is a file, even when it looks like an option (-stylesheet=x.tif); it is
    // given a leading "./" that Qt does not take for an option.
    static void KeepFileArguments(int argc, char* argv[]);
    // Shutdown, after the main window is gone; returns the exit code.
    int ExitInstance(int exitCode);

    bool OpenDocumentFile(const QString& path);
    bool OnCommand(int id);

    CMainFrame* mainFrame() const { return m_pMainWnd.get(); }
    CNorvaleViewerDoc* document() const { return m_pDocument.get(); }

    static const QString kAppTitle;

private:
    void OnFileOpen();
    // The file the view shows; empty when none.
    QString ShownFile() const;
    void OnAppAbout();
    // The file-type registration of this start, unless it was done already.
    void RegisterOnce();
    // Brings the window up and opens the first of files; a refused file name is told and ends
    // the start as a file that cannot be opened does.
    bool Start(const QStringList& files, const QString& refused);

    std::unique_ptr<CMainFrame> m_pMainWnd;
    std::unique_ptr<CNorvaleViewerDoc> m_pDocument;
    CViewDialogs* m_pDialogs = nullptr;
    // What the file-type registration left running; finished before the process ends.
    std::unique_ptr<DesktopDatabaseRefresh> m_registration;
    bool m_registered = false;
};
