#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>

class QWidget;

namespace nv {

// Every message box of the viewer goes through here, so that tests can record messages
// instead of blocking on a modal box. The caption is the application title when empty.
QMessageBox::StandardButton MessageBox(QWidget* parent, const QString& text, const QString& caption = {},
                                       QMessageBox::Icon icon = QMessageBox::NoIcon,
                                       QMessageBox::StandardButtons buttons = QMessageBox::Ok);

struct RecordedMessage {
    QString text;
    QString caption;
    QMessageBox::Icon icon;
};
// While a recorder is set, messages go to it and are answered with Ok.
void SetMessageRecorder(std::function<void(const RecordedMessage&)> recorder);

}  // namespace nv
