// Zooming with two fingers on a touchpad or a touch screen.

#include "CNorvaleViewerView.h"

#include <QNativeGestureEvent>

#include <algorithm>
#include <cmath>

void CNorvaleViewerView::OnNativeGesture(const QNativeGestureEvent& event) {
    // A zoom step is ten points of the zoom percentage, as the keypad's plus and minus make
    // it. Fingers spread by a tenth ask the picture to grow by a tenth of its size: at 200 %
    // that is twenty points, two steps. The pinch is reported as the change of its scale.
    constexpr double kStep = 10.0;
    constexpr double kMostSteps = 50;  // beyond this the zoom is at a limit either way
    if (event.gestureType() == Qt::BeginNativeGesture || event.gestureType() == Qt::EndNativeGesture) {
        m_pinchRemainder = 0;
        return;
    }
    if (event.gestureType() != Qt::ZoomNativeGesture || !IsReady()) return;
    const double delta = event.value() * m_pImage->ZoomPercent();
    if (!std::isfinite(delta) || delta == 0) return;
    // Fingers that turn back start afresh, as the wheel does.
    if ((delta > 0) != (m_pinchRemainder > 0)) m_pinchRemainder = 0;
    m_pinchRemainder = std::clamp(m_pinchRemainder + delta, -kMostSteps * kStep, kMostSteps * kStep);
    for (; m_pinchRemainder >= kStep; m_pinchRemainder -= kStep) m_pImage->ZoomIn();
    for (; m_pinchRemainder <= -kStep; m_pinchRemainder += kStep) m_pImage->ZoomOut();
}
