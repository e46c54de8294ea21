// Full screen and the slide show.

#include "CNorvaleViewerView.h"
#include "Commands.h"

#include <QTimerEvent>

#include <algorithm>

void CNorvaleViewerView::OnFullScreen() {
    // Entering twice would save the full-screen rectangle over the window's own.
    if (!IsReady() || m_bFullScreen) return;
    hide();
    if (m_pFrame) m_pFrame->EnterFullScreen();
    show();
    setFocus();
    m_bFullScreen = true;
}

void CNorvaleViewerView::OnSlideShow() {
    OnFullScreen();
    // Also without an image: the ticks then wait for one. Starting again restarts the interval.
    m_nSlideTimer.start(kSlideInterval, this);
}

void CNorvaleViewerView::LeaveFullScreenMode() {
    // Also a slide show without full screen stops here, and full screen is left whatever
    // became of the image: a file that failed to load must not lock the user in.
    if (m_bFullScreen) {
        m_bFullScreen = false;
        hide();
        if (m_pFrame) m_pFrame->LeaveFullScreen();
        show();
        setFocus();
    }
    m_nSlideTimer.stop();
}

void CNorvaleViewerView::AdvanceSlideShow() {
    // The show goes on past files it cannot read; it needs only a place in the folder.
    if (!m_pImage || !m_files.HasCurrent()) return;
    // A folder full of unreadable files is tried a bounded stretch per tick, so that one tick
    // never holds the window for long; the next tick goes on from there.
    constexpr int kMostTriesPerTick = 32;
    QStringList skipped;
    const int tries = std::min(m_files.Size(), kMostTriesPerTick);
    for (int i = 0; i < tries; ++i) {
        CommitRotation(false);
        if (!m_files.MoveTo(m_files.Target(nv::FileList::Step::Next))) return;
        const QString file = m_files.CurrentFile();
        QString failure;
        if (TryLoad(file, false, &failure)) break;
        skipped << file.mid(file.lastIndexOf(QLatin1Char('/')) + 1);
    }
    // Told in the status bar, not a message each: a box would stop the show at every file.
    if (!skipped.isEmpty() && m_pFrame) {
        const QString note = QStringLiteral("Skipped, could not be loaded: %1").arg(skipped.join(QStringLiteral(", ")));
        const QString shown = IsReady() ? ImageStatus() : QStringLiteral("Could not load the image file.");
        m_pFrame->SetStatusText(shown + QStringLiteral("    ") + note);
    }
}

void CNorvaleViewerView::timerEvent(QTimerEvent* event) {
    // A tick while a slow file is still being read or written waits for the next one.
    if (SlideShowRunning() && event->timerId() == m_nSlideTimer.timerId() && !IsBusy()) AdvanceSlideShow();
    QWidget::timerEvent(event);
}
