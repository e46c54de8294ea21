#pragma once

#include "Dialogs.h"
#include "FileList.h"
#include "FileReplace.h"
#include "LongWork.h"
#include "mvImage.h"
#include "mvWindow.h"

#include <QBasicTimer>
#include <QImage>
#include <QPoint>
#include <QStringList>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QPrinter;
class QScrollBar;
class QNativeGestureEvent;
class QWheelEvent;
namespace nv {
class ChangeWatch;
class NextFile;
}  // namespace nv
class CNorvaleViewerDoc;

// What the view asks of the main frame it sits in.
class CFrameHooks {
public:
    virtual ~CFrameHooks() = default;
    virtual void SetStatusText(const QString& text) = 0;
    virtual void EnterFullScreen() = 0;
    virtual void LeaveFullScreen() = 0;
    // Long file work tells how far it is (done of total; total 0: unknown), then that it ended.
    virtual void ShowProgress(const QString& text, int done, int total) = 0;
    virtual void HideProgress() = 0;
};

// The view: owns the display engine, receives the commands of menu, toolbar and keys and
// the window's mouse, scroll and size events, and hands geometry work to the engine and
// file work to the folder list and the write-back. It is the engine's window: it places
// its own two scroll bars and keeps the surface the engine draws on.
//
// The class is defined across several files; each section below is headed by the file that
// defines it, so that a command's handler is found from here.
class CNorvaleViewerView : public QWidget, public mvWindow {
    Q_OBJECT

    // ---- CNorvaleViewerView.cpp: the shown file, commands, caption and status -------------
public:
    explicit CNorvaleViewerView(QWidget* parent = nullptr);
    ~CNorvaleViewerView() override;

    void SetFrame(CFrameHooks* frame) { m_pFrame = frame; }
    void SetDocument(CNorvaleViewerDoc* document) { m_pDocument = document; }
    // Where the view's questions and messages go; null restores the desktop's dialogs.
    void SetDialogs(CViewDialogs* dialogs) { m_pDialogs = dialogs ? dialogs : &m_desktopDialogs; }
    CViewDialogs& Dialogs() const { return *m_pDialogs; }

    // The image is ready: an engine with a window, a decoded image and a successful load.
    bool IsReady() const { return m_pImage && m_pImage->IsReady(); }
    // The engine, to read what it shows (page, zoom, turns); it is changed only through the
    // view's commands. Null before the first initial update.
    const mvImage* Image() const { return m_pImage.get(); }
    // The folder's files and the one shown.
    const nv::FileList& Files() const { return m_files; }
    // A file is being read or written, with the event loop running meanwhile: nothing else
    // that touches a file may start.
    bool IsBusy() const { return m_bReading || m_bWorking; }

    void OnInitialUpdate();
    // Handles the commands of the view's command map; false for the ones it does not take.
    bool OnCommand(int id);

    bool LoadImageFile(const QString& path, bool rebuild);
    bool UpdateTitle();
    void BuildFileList(const QString& path);
    void GoToFile(int index);

signals:
    // The shown file, its shown page or a page's angle changed.
    void ShownChanged();

private:
    void PageStep(int id);
    bool HasShownFile() const { return IsReady() && m_files.HasCurrent(); }
    void Step(nv::FileList::Step step) { GoToFile(m_files.Target(step)); }
    // Loads path as LoadImageFile does; a failure is told to the user, or with failure given,
    // only handed back in it. True when the image is ready.
    bool TryLoad(const QString& path, bool rebuild, QString* failure);
    // Caption and status for a file that is not shown; with no path, for no file at all.
    void ShowUnloaded(const QString& path, const QString& status);
    // The status bar's text for the shown page: its size as it stands, and the page numbers.
    QString ImageStatus() const;
    // PrepareNextFile once the folder is listed.
    void PrepareNextWhenListed();

    std::unique_ptr<mvImage> m_pImage;
    CFrameHooks* m_pFrame = nullptr;
    CNorvaleViewerDoc* m_pDocument = nullptr;
    CDesktopDialogs m_desktopDialogs;
    CViewDialogs* m_pDialogs = &m_desktopDialogs;
    nv::FileList m_files;
    // How the shown file was when it was read; the write-back leaves a file changed since.
    std::optional<nv::FileStamp> m_loadedStamp;
    bool m_bTurnsLostTold = false;  // leaving the shown file, its turns could not be written
    bool m_bReading = false;        // a file is being read off the thread, the event loop running

    // ---- CNorvaleViewerView.cpp: the engine's window, its bars and surface, painting ------
public:
    bool GetClientRect(mvRect* rc) const override;
    void SetScrollInfo(mvScrollBar bar, const mvScrollInfo& info, bool redraw) override;
    void SetScrollRange(mvScrollBar bar, int min, int max, bool redraw) override;
    void SetScrollPos(mvScrollBar bar, int pos, bool redraw) override;
    int GetScrollPos(mvScrollBar bar) const override;
    void ShowScrollBar(mvScrollBar bar, bool show) override;
    bool IsScrollBarShown(mvScrollBar bar) const override;
    QPaintDevice* Surface() override;
    void SurfaceDrawn() override;
    void SurfaceRegionDrawn(const QRect& region) override;
    bool AdoptSurface(const QImage& drawn) override;
    void PostTask(std::function<void()> task) override;
    void PostWhenShown(std::function<void()> task) override;
    void ShowMessage(const QString& text, const QString& caption, mvMessageIcon icon) override;

    // Until the view is first painted, nothing is drawn: a window manager may still give
    // the window another size when it maps it, and the first page is then decoded and
    // drawn once, at the size it is shown.
    void DrawWhenShown() { m_bDrawWhenShown = true; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    // A bar's numbers as the layout set them: a range, a page and a position.
    struct Bar {
        QScrollBar* widget = nullptr;
        int min = 0;
        int max = 0;
        int page = 0;
        int pos = 0;
        bool shown = false;
    };
    Bar& bar(mvScrollBar which) { return m_bars[size_t(which)]; }
    const Bar& bar(mvScrollBar which) const { return m_bars[size_t(which)]; }
    void ApplyBar(mvScrollBar which);
    void PlaceBars();
    // Logical pixels of the bars' thickness; the client area loses it times Ratio().
    int BarThickness() const;
    // Device pixels per logical pixel of the window's screen.
    qreal Ratio() const;
    // Lays out again when the screen's scale changed since the last layout.
    void FollowScale();
    QPoint DevicePoint(const QPointF& logical) const { return (logical * Ratio()).toPoint(); }

    std::array<Bar, 2> m_bars;
    QImage m_surface;
    bool m_bSurfaceFresh = false;
    qreal m_layoutRatio = 1.0;
    bool m_bPainting = false;    // the paint handler is drawing
    bool m_bShowPosted = false;  // a drawn surface is to be shown at the next turn of the event loop
    bool m_bDrawWhenShown = false;

    // ---- ViewInput.cpp: keys, wheel, mouse drags and the scroll bars' requests -----------
public:
    // Where the mouse was at the last step of a drag, in device pixels: the next step moves
    // the picture by the difference.
    QPoint DragAnchor() const { return m_ptDragAnchor; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    // The engine's request code for a scroll bar action, or -1.
    static int ScrollCode(int action);
    void OnScroll(mvScrollBar which, unsigned code, int position);
    // A bar's action or a change of its value that did not come from the engine.
    void OnBarAction(mvScrollBar which, int action);
    void OnBarValue(mvScrollBar which, int value);
    // Zooms by whole notches of vertical wheel motion, however finely the device reports it.
    void OnWheel(const QWheelEvent& event);

    QPoint m_ptDragAnchor;
    int m_nWheelRemainder = 0;  // wheel motion not yet a whole notch, in eighths of a degree

    // ---- Pinch.cpp: zooming with two fingers ---------------------------------------------
private:
    // Pinch on a touchpad or touch screen: zooms by whole steps, as the wheel does.
    void OnNativeGesture(const QNativeGestureEvent& event);

    double m_pinchRemainder = 0;  // pinch not yet a whole zoom step, in zoom percentage points

    // ---- FullScreen.cpp: full screen and the slide show ----------------------------------
public:
    bool InFullScreen() const { return m_bFullScreen; }
    bool SlideShowRunning() const { return m_nSlideTimer.isActive(); }
    // The running slide show's timer as the event loop knows it (its ticks carry it), 0
    // when none runs.
    int SlideTimerId() const { return SlideShowRunning() ? m_nSlideTimer.timerId() : 0; }

    static constexpr int kSlideInterval = 5000;

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void OnFullScreen();
    void OnSlideShow();
    void LeaveFullScreenMode();
    // A slide show's tick: the next file that loads, skipping the ones that do not.
    void AdvanceSlideShow();

    bool m_bFullScreen = false;
    // Runs while a slide show runs: the one record of whether one does.
    QBasicTimer m_nSlideTimer;

    // ---- GoToPage.cpp: showing a page by its number --------------------------------------
public:
    // Shows page (from 0) of the shown file, as the page commands do.
    void ShowPage(int page);
    // The angle each page is shown at now, the shown page's included.
    std::vector<int> PageAngles() const;
    void OnGoToPage();

    // ---- Clipboard.cpp: copying the shown page -------------------------------------------
public:
    void OnEditCopy();

    // ---- SavePages.cpp: saving chosen pages as a new file --------------------------------
public:
    void OnSavePages();

    // ---- Reload.cpp: reading the shown file again when another program changed it --------
public:
    // Reads the shown file again if another program changed it since it was read: the same
    // page when it still exists, the same zoom mode. True when it was read again.
    bool ReloadIfChanged();

private:
    // Watches the shown file for another program's changes.
    void WatchShownFile();

    nv::ChangeWatch* m_pChangeWatch = nullptr;  // a child of the view

    // ---- Preload.cpp: the folder's next file read ahead ----------------------------------
public:
    // Whether the file a step would show next has been read ahead and is ready.
    bool NextFileReady() const;

private:
    // The folder's next file in the direction of the last step, made ready in the background;
    // and taken when it is the one to load.
    void PrepareNextFile();
    std::unique_ptr<nv::Image> TakePreparedFile(const QString& path);

    std::shared_ptr<nv::NextFile> m_pNextFile;
    int m_nPreparedFrom = -1;  // the file shown when the next one was last prepared
    int m_nStepDirection = 1;

    // ---- CommitRotation.cpp: turns written back, the window's close, long file work ------
public:
    // Writes the pending rotations of the shown file back into it; with reload, shows the
    // rewritten file afresh. True when the file was rewritten. A failure is told in a message
    // box: with reload (Save) the turns stay; without (the file is being left) they go.
    bool CommitRotation(bool reload);
    // Before the window closes: writes pending rotations; when they cannot be written, asks
    // whether to save them in another file, discard them or stay. False: stay.
    bool QueryClose();
    // Runs long file work off the window's thread, its progress in the status bar under `what`
    // (see nv::RunLongWork); a close asked for meanwhile is done when it ends.
    void RunFileWork(const QString& what, const std::function<void(const nv::ProgressFn& progress)>& work);

private:
    enum class Commit { Nothing, Written, Failed };
    // CommitRotation's work without a message; `why` says what stopped a failed one.
    Commit WriteRotations(bool reload, QString* why);
    // The shown file's path, or where it links to.
    QString ShownFileTarget() const;
    // The shown file's name still leads to the file read, as it was read.
    bool IsShownFileUnchanged() const;
    // Reads the shown file, changed on disk, again at the same page; its pages take the
    // turns they had when the page count is the same. True when they did.
    bool ReadAgainKeepingTurns(const QString& file);

    bool m_bWorking = false;        // a file is being written off the thread, the event loop running
    bool m_bCloseWhenDone = false;  // the window was to close while it was busy

    // ---- FileCommands.cpp: Save As, Delete, Properties -----------------------------------
private:
    void OnFileSaveAs();
    // Save As: asks for a name and copies the shown file there, or writes its pages as shown
    // when its turns cannot be written into it; a failure is told. True when the copy is made.
    bool SaveAs();
    void OnFileDelete();
    void OnFileProperties();

    // ---- Printing.cpp: printing the shown file's pages -----------------------------------
public:
    // Prints the chosen pages of the shown file on printer, each stretched over the
    // printable area.
    void PrintPages(QPrinter& printer);

private:
    void OnFilePrint();
};
