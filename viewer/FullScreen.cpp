// Full screen, the slide show, and the view's keys and wheel.

#include "CNorvaleViewerView.h"
#include "Commands.h"

#include <QKeyEvent>
#include <QTimerEvent>
#include <QWheelEvent>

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
    if (event->timerId() == m_slideTimer.timerId() && HasShownFile()) GoToFile(m_nCurrentFile + 1);
    QWidget::timerEvent(event);
}

void CNorvaleViewerView::keyPressEvent(QKeyEvent* event) {
    if (IsReady()) {
        const bool keypad = event->modifiers() & Qt::KeypadModifier;
        switch (event->key()) {
        case Qt::Key_Escape:
            if (m_bFullScreen) LeaveFullScreenMode();
            break;
        case Qt::Key_PageUp: PageStep(ID_PAGE_PREVIOUS); break;
        case Qt::Key_PageDown: PageStep(ID_PAGE_NEXT); break;
        case Qt::Key_Left: GoToFile(m_nCurrentFile - 1); break;
        case Qt::Key_Right: GoToFile(m_nCurrentFile + 1); break;
        // Only the keypad's plus and minus zoom; the main keyboard's do nothing.
        case Qt::Key_Plus:
            if (keypad) m_pImage->ZoomIn();
            break;
        case Qt::Key_Minus:
            if (keypad) m_pImage->ZoomOut();
            break;
        default: break;
        }
    }
    QWidget::keyPressEvent(event);
}

void CNorvaleViewerView::wheelEvent(QWheelEvent* event) {
    // One step per event, whatever the size of the turn.
    if (IsReady()) {
        if (event->angleDelta().y() > 0) m_pImage->ZoomIn();
        else m_pImage->ZoomOut();
    }
    event->accept();
}
