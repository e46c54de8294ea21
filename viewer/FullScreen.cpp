// Full screen and the slide show.

#include "CNorvaleViewerView.h"
#include "Commands.h"

#include <QTimerEvent>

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
    m_slideTimer.start(kSlideInterval, this);
    m_nSlideTimer = kSlideTimerId;
}

void CNorvaleViewerView::LeaveFullScreenMode() {
    m_bFullScreen = false;
    hide();
    if (m_pFrame) m_pFrame->LeaveFullScreen();
    show();
    setFocus();
    if (m_nSlideTimer != 0) {
        m_slideTimer.stop();
        m_nSlideTimer = 0;
    }
}

void CNorvaleViewerView::timerEvent(QTimerEvent* event) {
    if (event->timerId() == m_slideTimer.timerId() && HasShownFile()) Step(nv::FileList::Step::Next);
    QWidget::timerEvent(event);
}
