// What the user does with keys, wheel, mouse and the view's own scroll bars.

#include "CNorvaleViewerView.h"
#include "Commands.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>

int CNorvaleViewerView::ScrollCode(int action) {
    switch (action) {
    case QAbstractSlider::SliderSingleStepSub: return mvImage::SB_LINEUP;
    case QAbstractSlider::SliderSingleStepAdd: return mvImage::SB_LINEDOWN;
    case QAbstractSlider::SliderPageStepSub: return mvImage::SB_PAGEUP;
    case QAbstractSlider::SliderPageStepAdd: return mvImage::SB_PAGEDOWN;
    case QAbstractSlider::SliderToMinimum: return mvImage::SB_TOP;
    case QAbstractSlider::SliderToMaximum: return mvImage::SB_BOTTOM;
    default: return -1;
    }
}

void CNorvaleViewerView::OnBarAction(mvScrollBar which, int action) {
    const int code = ScrollCode(action);
    if (code >= 0) {
        OnScroll(which, unsigned(code), 0);
    } else if (action == QAbstractSlider::SliderMove && !bar(which).widget->isSliderDown()) {
        // A move that is not a drag of the thumb (dragging arrives through sliderMoved).
        OnBarValue(which, bar(which).widget->sliderPosition());
    }
}

void CNorvaleViewerView::OnBarValue(mvScrollBar which, int value) {
    // The bar put its thumb somewhere on its own ("Scroll here" of its menu): to the
    // engine as the thumb dragged there and let go.
    if (value == bar(which).pos) return;
    OnScroll(which, mvImage::SB_THUMBTRACK, value);
    OnScroll(which, mvImage::SB_THUMBPOSITION, bar(which).pos);
    OnScroll(which, mvImage::SB_ENDSCROLL, 0);
}

bool CNorvaleViewerView::eventFilter(QObject* watched, QEvent* event) {
    // The wheel over a bar zooms as it does over the picture, instead of moving the thumb.
    if (event->type() == QEvent::Wheel && (watched == bar(SB_HORZ).widget || watched == bar(SB_VERT).widget)) {
        OnWheel(static_cast<const QWheelEvent&>(*event));
        return true;
    }
    return QWidget::eventFilter(watched, event);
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
    if (event->button() == Qt::LeftButton) m_ptDragAnchor = DevicePoint(event->position());
    QWidget::mousePressEvent(event);
}

void CNorvaleViewerView::mouseMoveEvent(QMouseEvent* event) {
    if (IsReady() && (event->buttons() & Qt::LeftButton)) {
        // The picture follows the mouse, device pixel for device pixel: the thumbs move
        // against it, and one move paints once.
        const QPoint cursor = DevicePoint(event->position());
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
    // The folder keys and Esc work whatever became of the last load: one unreadable file
    // must not end keyboard browsing, nor keep the user in full screen.
    const bool ready = IsReady();
    const bool browsable = ready || (m_pImage && !m_files.IsEmpty());
    const bool keypad = event->modifiers() & Qt::KeypadModifier;
    switch (event->key()) {
    case Qt::Key_Escape:
        if (m_bFullScreen || SlideShowRunning()) LeaveFullScreenMode();
        break;
    case Qt::Key_PageUp: PageStep(ID_PAGE_PREVIOUS); break;
    case Qt::Key_PageDown: PageStep(ID_PAGE_NEXT); break;
    case Qt::Key_Left:
        if (browsable) Step(nv::FileList::Step::Previous);
        break;
    case Qt::Key_Right:
        if (browsable) Step(nv::FileList::Step::Next);
        break;
    // Only the keypad's plus and minus zoom; the main keyboard's do nothing.
    case Qt::Key_Plus:
        if (ready && keypad) m_pImage->ZoomIn();
        break;
    case Qt::Key_Minus:
        if (ready && keypad) m_pImage->ZoomOut();
        break;
    default: break;
    }
    QWidget::keyPressEvent(event);
}

void CNorvaleViewerView::wheelEvent(QWheelEvent* event) {
    OnWheel(*event);
    event->accept();
}

void CNorvaleViewerView::OnWheel(const QWheelEvent& event) {
    // One notch is 120; fine-grained wheels and touchpads send parts of one, and their
    // begin and end events none. Sideways motion is no zoom.
    constexpr int kNotch = 120;
    // Beyond this many steps one way the zoom is at its limit whatever it started from.
    constexpr int kMostSteps = 50;
    const int delta = event.angleDelta().y();
    if (!IsReady() || delta == 0) return;
    // A turn the other way starts afresh.
    if ((delta > 0) != (m_nWheelRemainder > 0)) m_nWheelRemainder = 0;
    m_nWheelRemainder = std::clamp(m_nWheelRemainder + delta, -kMostSteps * kNotch, kMostSteps * kNotch);
    for (; m_nWheelRemainder >= kNotch; m_nWheelRemainder -= kNotch) m_pImage->ZoomIn();
    for (; m_nWheelRemainder <= -kNotch; m_nWheelRemainder += kNotch) m_pImage->ZoomOut();
}
