// The pages panel beside the view: View > Pages, the choice kept between runs.

#include "CMainFrame.h"
#include "Commands.h"
#include "PagesPanel.h"

#include <QAction>
#include <QDockWidget>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>

namespace {
const QString kPagesShown = QStringLiteral("Settings/PagesPanel");
}

void CMainFrame::CreatePagesPanel(QMenu* viewMenu) {
    auto* dock = new QDockWidget(QStringLiteral("Pages"), this);
    dock->setObjectName(QStringLiteral("pagesPanel"));
    // Shown and hidden by its menu item alone, so that the item and the stored choice always
    // say what the user chose; full screen hides it without changing either.
    dock->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
    dock->setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
    dock->setWidget(new nv::PagesPanel(m_pView, dock));
    addDockWidget(Qt::LeftDockWidgetArea, dock);
    dock->hide();
    m_pPagesDock = dock;

    auto* toggle = new QAction(QStringLiteral("&Pages\tF9"), this);
    toggle->setShortcut(QKeySequence(Qt::Key_F9));
    toggle->setShortcutContext(Qt::WindowShortcut);
    toggle->setCheckable(true);
    addAction(toggle);
    m_actions.insert(ID_VIEW_PAGES, toggle);
    viewMenu->addSeparator();
    viewMenu->addAction(toggle);
    connect(toggle, &QAction::toggled, this, [this](bool shown) {
        if (!isFullScreen()) m_pPagesDock->setVisible(shown);
    });
    connect(toggle, &QAction::triggered, this, [](bool shown) { QSettings().setValue(kPagesShown, shown); });
    toggle->setChecked(QSettings().value(kPagesShown, false).toBool());
}

void CMainFrame::HidePagesForFullScreen(bool fullScreen) {
    if (!m_pPagesDock) return;
    const QAction* toggle = action(ID_VIEW_PAGES);
    m_pPagesDock->setVisible(!fullScreen && toggle && toggle->isChecked());
}
