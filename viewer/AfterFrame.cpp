/*
 * Whichever timer fires first, the one after a paint or the longest wait, takes the task out and
 * runs it once.
 */
#include "AfterFrame.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <utility>

namespace nv {

AfterFrame::AfterFrame(QWidget* widget, bool paintDue, std::function<void()> task, const QString& name)
    : QObject(widget), m_task(std::move(task)) {
    setObjectName(name);
    if (paintDue) {
        widget->installEventFilter(this);
        QTimer::singleShot(kLongestWaitMs, this, &AfterFrame::Run);
    } else {
        Painted();
    }
}

bool AfterFrame::eventFilter(QObject*, QEvent* event) {
    if (event->type() == QEvent::Paint) Painted();
    return false;
}

void AfterFrame::Painted() {
    if (m_painted) return;
    m_painted = true;
    QTimer::singleShot(kDisplayMs, this, &AfterFrame::Run);
}

void AfterFrame::Run() {
    if (!m_task) return;
    // Taken out first: the task may run an event loop, in which the other timer could call Run
    // again.
    const std::function<void()> task = std::exchange(m_task, nullptr);
    deleteLater();
    task();
}

}  // namespace nv
