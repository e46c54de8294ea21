#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QWidget;

namespace nv {

// Runs a task once the widget's picture has reached the screen: after its next paint when
// one is due (the paint's frame is flushed in the paint's own turn of the event loop), then
// kDisplayMs for the display server to put the frame up; after kLongestWaitMs whatever
// happens, for a hidden window is never painted. A child of the widget: deleting it, or the
// widget, drops the task.
class AfterFrame : public QObject {
public:
    static constexpr int kDisplayMs = 40;
    static constexpr int kLongestWaitMs = 400;

    AfterFrame(QWidget* widget, bool paintDue, std::function<void()> task, const QString& name = {});

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Painted();
    void Run();

    std::function<void()> m_task;
    bool m_painted = false;
};

}  // namespace nv
