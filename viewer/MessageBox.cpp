/*
 * Shows a modal message box, or passes the message to the recorder when one is set. The recorder
 * is a single function shared by the whole process; setting an empty one brings the boxes back.
 */
#include "MessageBox.h"

#include <QCoreApplication>

namespace nv {

namespace {
std::function<void(const RecordedMessage&)>& recorder() {
    static std::function<void(const RecordedMessage&)> instance;
    return instance;
}
}  // namespace

void SetMessageRecorder(std::function<void(const RecordedMessage&)> recorder_) { recorder() = std::move(recorder_); }

QMessageBox::StandardButton MessageBox(QWidget* parent, const QString& text, const QString& caption,
                                       QMessageBox::Icon icon, QMessageBox::StandardButtons buttons) {
    const QString title = caption.isEmpty() ? QCoreApplication::applicationName() : caption;
    if (recorder()) {
        recorder()({text, title, icon});
        // Answered even when buttons does not offer Ok.
        return QMessageBox::Ok;
    }
    QMessageBox box(icon, title, text, buttons, parent);
    return QMessageBox::StandardButton(box.exec());
}

}  // namespace nv
