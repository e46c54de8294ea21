#include "CMainFrame.h"

#include "Commands.h"
#include "FontWarmUp.h"
#include "LockKeys.h"
#include "WindowPlacement.h"

#include <QAction>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QProgressBar>
#include <QResizeEvent>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>
#include <QSvgRenderer>
#include <QTimer>
#include <QToolBar>
#include <QWindow>

#include <algorithm>

namespace {

struct CommandInfo {
    int id;
    const char* menuText;
    QKeySequence shortcut;  // accelerators; keys the view handles itself only appear in the text
    const char* toolTip;    // the tool-tip half of the prompt; toolbar buttons only
    const char* icon;
};

const CommandInfo kCommands[] = {
    {ID_FILE_OPEN, "&Open\tCtrl+O", QKeySequence(Qt::CTRL | Qt::Key_O), "Open", "open"},
    {ID_FILE_SAVE, "&Save\tCtrl+S", QKeySequence(Qt::CTRL | Qt::Key_S), nullptr, nullptr},
    {ID_FILE_SAVEAS, "Save As...", {}, nullptr, nullptr},
    {ID_FILE_DELETE, "&Delete\tDel", QKeySequence(Qt::Key_Delete), "Delete", "delete"},
    {ID_FILE_PROPERTIES, "Properties", {}, nullptr, nullptr},
    {ID_FILE_PRINT, "&Print\tCtrl+P", QKeySequence(Qt::CTRL | Qt::Key_P), "Print", "print"},
    {ID_APP_EXIT, "E&xit", {}, nullptr, nullptr},
    {ID_IMAGE_PREVIOUS, "Previous\tLeft", {}, "Previous Image", "previous"},
    {ID_IMAGE_NEXT, "Next\tRight", {}, "Next Image", "next"},
    {ID_IMAGE_FIRST, "First", {}, nullptr, nullptr},
    {ID_IMAGE_LAST, "Last", {}, nullptr, nullptr},
    {ID_PAGE_PREVIOUS, "Previous Page\tPage Up", {}, nullptr, nullptr},
    {ID_PAGE_NEXT, "Next Page\tPage Down", {}, nullptr, nullptr},
    {ID_PAGE_FIRST, "First Page", {}, nullptr, nullptr},
    {ID_PAGE_LAST, "Last Page", {}, nullptr, nullptr},
    {ID_ROTATE_RIGHT, "Rotate Right", {}, "Rotate Right", "rotateright"},
    {ID_ROTATE_LEFT, "Rotate Left", {}, "Rotate Left", "rotateleft"},
    {ID_VIEW_SLIDESHOW, "Slide Show", {}, "Slide Show", "slideshow"},
    {ID_VIEW_FULLSCREEN, "Full Screen\tF", QKeySequence(Qt::Key_F), "Full Screen", "fullscreen"},
    {ID_VIEW_FITTOWINDOW, "Fit to window", {}, "Fit to window", "fit"},
    {ID_VIEW_ZOOMIN, "Zoom in\t+", {}, "Zoom In", "zoomin"},
    {ID_VIEW_ZOOMOUT, "Zoom out\t-", {}, "Zoom Out", "zoomout"},
    {ID_VIEW_ACTUALSIZE, "Actual size", {}, nullptr, nullptr},
    // Beyond the resources' own commands; each goes after its menu's own items.
    {ID_PAGE_GOTO, "&Go to Page...\tCtrl+G", QKeySequence(Qt::CTRL | Qt::Key_G), nullptr, nullptr},
    {ID_EDIT_COPY, "&Copy\tCtrl+C", QKeySequence(Qt::CTRL | Qt::Key_C), nullptr, nullptr},
    {ID_FILE_SAVEPAGES, "Save P&ages As...", {}, nullptr, nullptr},
};

// 0 marks a separator.
const int kToolBar[] = {
    ID_FILE_OPEN,      ID_FILE_PRINT,      ID_FILE_DELETE,      0, ID_IMAGE_PREVIOUS, ID_IMAGE_NEXT,   0,
    ID_VIEW_SLIDESHOW, ID_VIEW_FULLSCREEN, ID_VIEW_FITTOWINDOW, 0, ID_VIEW_ZOOMIN,    ID_VIEW_ZOOMOUT, ID_ROTATE_LEFT,
    ID_ROTATE_RIGHT};

constexpr int kButtonSize = 32;

QIcon ButtonIcon(const char* name) {
    QSvgRenderer renderer(QStringLiteral(":/icons/%1.svg").arg(QLatin1String(name)));
    QPixmap pixmap(kButtonSize, kButtonSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    return QIcon(pixmap);
}

// The placement has a settings entry of its own, apart from the application's profile.
QSettings PlacementSettings() {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Norvale Viewer"));
}
const QString kPlacementValue = QStringLiteral("MAIN_WP");

// Under a Wayland compositor a window neither knows nor sets its position, and the
// compositor sizes a full-screen window itself.
bool CompositorPlacesWindows() { return QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }

// The available areas of the screens, the primary first.
QList<QRect> ScreenAreas() {
    QList<QRect> areas;
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (primary) areas.append(primary->availableGeometry());
    for (const QScreen* screen : QGuiApplication::screens())
        if (screen != primary) areas.append(screen->availableGeometry());
    return areas;
}

}  // namespace

CMainFrame::CMainFrame() : m_pView(new CNorvaleViewerView(this)) {
    setCentralWidget(m_pView);
    m_pView->SetFrame(this);
    // Until a placement is stored: a good part of the screen, centred.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        const QSize size = available.size() * 3 / 4;
        setGeometry(QRect(available.center() - QPoint(size.width() / 2, size.height() / 2), size));
        m_lastKnownPosition = geometry().topLeft();
    }
}

CMainFrame::~CMainFrame() = default;

bool CMainFrame::OnCreate() {
    CreateActions();
    CreateMenu();
    if (!CreateToolBar() || !CreateStatusBar()) return false;
    RestorePlacement();
    // The view has its real size before a file is loaded into it, although the window is not
    // shown yet: the first fit sets the zoom that the first zoom command steps from. The bars
    // take their styled sizes now rather than when shown, or showing the window would lay the
    // picture out and draw it a second time.
    ensurePolished();
    layout()->activate();
    // A hidden widget keeps its resize event until it is shown. The view takes it now, while
    // it has no picture, so that showing the window does not lay the first picture out again.
    if (m_pView->testAttribute(Qt::WA_PendingResizeEvent)) {
        QResizeEvent resize(m_pView->size(), QSize());
        QCoreApplication::sendEvent(m_pView, &resize);
        m_pView->setAttribute(Qt::WA_PendingResizeEvent, false);
    }
    return true;
}

void CMainFrame::CreateActions() {
    for (const CommandInfo& info : kCommands) {
        auto* action = new QAction(QString::fromLatin1(info.menuText), this);
        if (!info.shortcut.isEmpty()) action->setShortcut(info.shortcut);
        action->setToolTip(info.toolTip ? QString::fromLatin1(info.toolTip) : QString());
        if (info.icon) action->setIcon(ButtonIcon(info.icon));
        action->setIconVisibleInMenu(false);
        // The accelerators must work whatever bars are shown, full screen included.
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action);
        connect(action, &QAction::triggered, this, [this, id = info.id] { RouteCommand(id); });
        m_actions.insert(info.id, action);
    }
}

void CMainFrame::CreateMenu() {
    const auto add = [this](QMenu* menu, std::initializer_list<int> ids) {
        for (int id : ids) {
            if (id) menu->addAction(action(id));
            else menu->addSeparator();
        }
    };
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    add(file, {ID_FILE_OPEN, ID_FILE_SAVE, ID_FILE_SAVEAS, ID_FILE_DELETE, 0, ID_FILE_PROPERTIES, ID_FILE_PRINT, 0,
               ID_APP_EXIT, 0, ID_FILE_SAVEPAGES});
    QMenu* image = menuBar()->addMenu(QStringLiteral("Image"));
    add(image, {ID_IMAGE_PREVIOUS, ID_IMAGE_NEXT, ID_IMAGE_FIRST, ID_IMAGE_LAST, 0});
    add(image->addMenu(QStringLiteral("Page")),
        {ID_PAGE_PREVIOUS, ID_PAGE_NEXT, ID_PAGE_FIRST, ID_PAGE_LAST, 0, ID_PAGE_GOTO});
    add(image->addMenu(QStringLiteral("Rotate")), {ID_ROTATE_RIGHT, ID_ROTATE_LEFT});
    QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
    add(view, {ID_VIEW_SLIDESHOW, 0, ID_VIEW_FULLSCREEN, ID_VIEW_FITTOWINDOW, 0, ID_VIEW_ZOOMIN, ID_VIEW_ZOOMOUT,
               ID_VIEW_ACTUALSIZE});
    CreatePagesPanel(view);
    add(menuBar()->addMenu(QStringLiteral("&Edit")), {ID_EDIT_COPY});
}

bool CMainFrame::CreateToolBar() {
    auto* toolBar = addToolBar(QStringLiteral("Standard"));
    if (!toolBar) return false;
    m_pToolBar = toolBar;
    toolBar->setObjectName(QStringLiteral("toolbar"));
    toolBar->setIconSize(QSize(kButtonSize, kButtonSize));
    for (int id : kToolBar) {
        if (id) toolBar->addAction(action(id));
        else toolBar->addSeparator();
    }
    return true;
}

bool CMainFrame::CreateStatusBar() {
    // The first text measured: the status bar's font.
    FontWarmUp::Wait();
    QStatusBar* bar = statusBar();
    if (!bar) return false;
    // Pane 0 shows only the viewer's own text; nothing else writes to it.
    bar->setSizeGripEnabled(true);
    bar->setStyleSheet(QStringLiteral("QStatusBar::item { border: none; }"));
    m_pPane0 = new QLabel(bar);
    m_pPane0->setObjectName(QStringLiteral("pane0"));
    bar->addWidget(m_pPane0, 1);
    // Long file work shows how far it is here; hidden otherwise, so the bar keeps its layout.
    m_pProgress = new QProgressBar(bar);
    m_pProgress->setObjectName(QStringLiteral("progress"));
    m_pProgress->setMaximumHeight(m_pPane0->sizeHint().height());
    m_pProgress->setFixedWidth(m_pProgress->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 24);
    m_pProgress->hide();
    bar->addWidget(m_pProgress);
    for (const char* text : {"CAP", "NUM", "SCRL"}) {
        auto* indicator = new QLabel(bar);
        indicator->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        indicator->setAlignment(Qt::AlignCenter);
        indicator->setMinimumWidth(indicator->fontMetrics().horizontalAdvance(QLatin1String(text)) + 12);
        indicator->setProperty("indicatorText", QLatin1String(text));
        bar->addPermanentWidget(indicator);
        m_indicators.append(indicator);
    }
    if (LockKeysHidden()) {
        for (QLabel* indicator : m_indicators) indicator->hide();
        return true;
    }
    m_pLockKeys = new LockKeyWatcher(this);
    connect(m_pLockKeys, &LockKeyWatcher::changed, this, &CMainFrame::UpdateIndicators);
    UpdateIndicators();
    return true;
}

void CMainFrame::UpdateIndicators() {
    const std::optional<LockKeys> locks = ReadLockKeys();
    const bool on[] = {locks && locks->caps, locks && locks->num, locks && locks->scroll};
    for (int i = 0; i < m_indicators.size(); ++i)
        m_indicators[i]->setText(on[i] ? m_indicators[i]->property("indicatorText").toString() : QString());
}

QStringList CMainFrame::IndicatorTexts() const {
    QStringList texts;
    for (const QLabel* indicator : m_indicators) texts.append(indicator->text());
    return texts;
}

void CMainFrame::SetStatusText(const QString& text) {
    m_pPane0->setText(text);
    m_pPane0->repaint();
}

void CMainFrame::ShowProgress(const QString& text, int done, int total) {
    if (m_pProgress->isHidden()) m_textBeforeProgress = m_pPane0->text();
    m_pPane0->setText(text);
    // A total of 0: how far it is cannot be told, the bar shows that it is busy.
    m_pProgress->setRange(0, std::max(total, 0));
    m_pProgress->setValue(std::clamp(done, 0, std::max(total, 0)));
    m_pProgress->show();
    // Drawn now: the work may leave the event loop little time.
    statusBar()->repaint();
}

void CMainFrame::HideProgress() {
    if (m_pProgress->isHidden()) return;
    m_pProgress->hide();
    m_pPane0->setText(m_textBeforeProgress);
}

QString CMainFrame::StatusText() const { return m_pPane0 ? m_pPane0->text() : QString(); }

void CMainFrame::EnterFullScreen() {
    m_rcSavedWindow = geometry();
    m_hSavedMenu = menuBar();
    m_hSavedMenu->hide();
    statusBar()->hide();
    m_pToolBar->hide();
    HidePagesForFullScreen(true);
    // The primary screen, whichever screen the window was on; the window keeps its place
    // among the others and does not stay on top.
    QScreen* primary = QGuiApplication::primaryScreen();
    if (QWindow* window = windowHandle()) window->setScreen(primary);
    showFullScreen();
    // Not every platform sizes a full-screen window itself. A compositor does, and a size set
    // now would become the window's size when it leaves full screen.
    if (primary && !CompositorPlacesWindows()) setGeometry(primary->geometry());
}

void CMainFrame::LeaveFullScreen() {
    showNormal();
    if (m_hSavedMenu) m_hSavedMenu->show();
    m_pToolBar->show();
    statusBar()->show();
    HidePagesForFullScreen(false);
    // A compositor gives the window back the size it had before full screen by itself; a size
    // set here as well would race with its answer.
    if (!CompositorPlacesWindows()) setGeometry(m_rcSavedWindow);
}

void CMainFrame::RouteCommand(int id) {
    if (m_pView->OnCommand(id)) return;
    if (m_appCommands) m_appCommands(id);
}

void CMainFrame::RestorePlacement() {
    const auto placement = WindowPlacement::decode(PlacementSettings().value(kPlacementValue));
    if (!placement) return;
    // A stored rectangle may come from other screens, or from anyone who could write the file.
    const auto normal = FitToScreens(placement->normal, ScreenAreas());
    if (!normal) return;
    m_lastKnownPosition = normal->topLeft();
    if (CompositorPlacesWindows()) resize(normal->size());
    else setGeometry(*normal);
    // A stored minimised state is not restored; a maximised one takes effect once the
    // window has been shown.
    if (placement->showCmd == WindowPlacement::Maximized) QTimer::singleShot(0, this, &QWidget::showMaximized);
}

void CMainFrame::StorePlacement() const {
    WindowPlacement placement;
    placement.showCmd = isMaximized()   ? WindowPlacement::Maximized
                        : isMinimized() ? WindowPlacement::Minimized
                                        : WindowPlacement::Normal;
    // Full screen is not left first: its rectangle is what the next start opens, windowed.
    placement.normal = isFullScreen() || !normalGeometry().isValid() ? geometry() : normalGeometry();
    // Only the size is known there: the position stays the last one known.
    if (CompositorPlacesWindows()) placement.normal.moveTopLeft(m_lastKnownPosition);
    placement.minPosition = QPoint(-1, -1);
    placement.maxPosition = QPoint(-1, -1);
    QSettings settings = PlacementSettings();
    settings.setValue(kPlacementValue, placement.encode());
    settings.sync();
}

bool CMainFrame::event(QEvent* event) {
    // Menu and toolbar prompts never reach the status bar.
    if (event->type() == QEvent::StatusTip) return true;
    return QMainWindow::event(event);
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    if (m_onClose && !m_onClose()) {
        event->ignore();
        return;
    }
    StorePlacement();
    event->accept();
}

void CMainFrame::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void CMainFrame::dropEvent(QDropEvent* event) {
    activateWindow();
    for (const QUrl& url : event->mimeData()->urls()) {
        if (url.isLocalFile() && m_onDrop) m_onDrop(url.toLocalFile());
    }
    event->acceptProposedAction();
}
