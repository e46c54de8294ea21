// What the user does with keys, wheel, mouse and the view's own scroll bars.

#include "CNorvaleViewerView.h"
#include "Commands.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>

int CNorvaleViewerView::ScrollCode(int action) {
    switch (action) {
    case QAbstractSlider::SliderSingleStepSub: return mvImage::SB_LINEUP;
    case QAbstractSlider::SliderSingleStepAdd: return mvImage::SB_LINEDOWN;
    case QAbstractSlider::SliderPageStepSub: return mvImage::SB_PAGEUP;
    case QAbstractSlider::SliderPageStepAdd: return mvImage::SB_PAGEDOWN;
    case QAbstractSlider::SliderToMinimum: return mvImage::SB_TOP;
    case QAbstractSlider::SliderToMaximum: return mvImage::SB_BOTTOM;
    default: return -1;  // thumb moves arrive through sliderMoved
    }
}

void CNorvaleViewerView::OnScroll(mvScrollBar which, unsigned code, int position) {
    if (IsReady()) {
        if (which == SB_VERT) m_pImage->ScrollVert(code, position, true);
        else m_pImage->ScrollHorz(code, position);
    }
    // Whatever the engine did, the bar shows the position it keeps.
    ApplyBar(which);
}

void CNorvaleViewerView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) m_ptDragAnchor = event->position().toPoint();
    QWidget::mousePressEvent(event);
}

void CNorvaleViewerView::mouseMoveEvent(QMouseEvent* event) {
    if (IsReady() && (event->buttons() & Qt::LeftButton)) {
        // The picture follows the mouse: the thumbs move against it, and one move paints once.
        const QPoint cursor = event->position().toPoint();
        const bool vertical = IsScrollBarShown(SB_VERT);
        const bool horizontal = IsScrollBarShown(SB_HORZ);
        if (vertical)
            m_pImage->ScrollVert(mvImage::SB_THUMBTRACK, GetScrollPos(SB_VERT) + m_ptDragAnchor.y() - cursor.y(),
                                 !horizontal);
        if (horizontal)
            m_pImage->ScrollHorz(mvImage::SB_THUMBTRACK, GetScrollPos(SB_HORZ) + m_ptDragAnchor.x() - cursor.x());
        m_ptDragAnchor = cursor;
    }
    QWidget::mouseMoveEvent(event);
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
        case Qt::Key_Left: Step(nv::FileList::Step::Previous); break;
        case Qt::Key_Right: Step(nv::FileList::Step::Next); break;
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
