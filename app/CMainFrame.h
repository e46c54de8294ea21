#pragma once

#include "CNorvaleViewerView.h"

#include <QHash>
#include <QMainWindow>
#include <QRect>

#include <functional>

class LockKeyWatcher;
class QAction;
class QDockWidget;
class QMenu;
class QLabel;
class QProgressBar;
class QMenuBar;
class QTimer;
class QToolBar;

// The main window: menu, toolbar and status bar around the view, its placement kept
// between runs, and the routing of commands (the view first, then the application).
class CMainFrame : public QMainWindow, public CFrameHooks {
    Q_OBJECT
public:
    CMainFrame();
    ~CMainFrame() override;

    // Builds the bars and restores the stored placement; false when a bar cannot be made.
    bool OnCreate();
    // Stores the placement; the frame is about to go.
    void StorePlacement() const;

    CNorvaleViewerView* view() const { return m_pView; }
    QAction* action(int id) const { return m_actions.value(id); }
    QString StatusText() const;
    QDockWidget* PagesDock() const { return m_pPagesDock; }
    // The lock indicators in the order CAP, NUM, SCRL; blank while the lock is off.
    QStringList IndicatorTexts() const;

    // Commands the view does not take go to this handler (the application's command map).
    void SetCommandHandler(std::function<bool(int)> handler) { m_appCommands = std::move(handler); }
    // Called before the window closes, so that the document writes back pending rotations.
    void SetCloseHandler(std::function<bool()> handler) { m_onClose = std::move(handler); }
    // Called for each file dropped on the window.
    void SetDropHandler(std::function<void(const QString&)> handler) { m_onDrop = std::move(handler); }

    void RouteCommand(int id);

    // ---- CFrameHooks ----
    void SetStatusText(const QString& text) override;
    void EnterFullScreen() override;
    void LeaveFullScreen() override;
    void ShowProgress(const QString& text, int done, int total) override;
    void HideProgress() override;

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void CreateActions();
    void CreateMenu();
    bool CreateToolBar();
    bool CreateStatusBar();
    void RestorePlacement();
    void UpdateIndicators();
    // The pages panel, hidden unless the user chose it; its item goes at the end of viewMenu.
    void CreatePagesPanel(QMenu* viewMenu);
    void HidePagesForFullScreen(bool fullScreen);

    CNorvaleViewerView* m_pView;
    // The window's rectangle and menu bar as they were when full screen was entered.
    QRect m_rcSavedWindow;
    QMenuBar* m_hSavedMenu = nullptr;
    QHash<int, QAction*> m_actions;
    QToolBar* m_pToolBar = nullptr;
    QLabel* m_pPane0 = nullptr;
    QProgressBar* m_pProgress = nullptr;  // in the status bar while long file work runs
    QString m_textBeforeProgress;
    QList<QLabel*> m_indicators;
    LockKeyWatcher* m_pLockKeys = nullptr;
    // Where the window was last seen or put, for display systems that do not tell a window
    // its position (the compositor places it, and the window reads (0, 0)).
    QPoint m_lastKnownPosition;
    QDockWidget* m_pPagesDock = nullptr;
    std::function<bool(int)> m_appCommands;
    std::function<bool()> m_onClose;  // false: the window stays open
    std::function<void(const QString&)> m_onDrop;
};
