#pragma once

#include <QString>

#include <functional>

class QPrinter;
class QWidget;

namespace nv {

// The save dialog of Save As: a TIFF file name, "image" to start with, ".tif" added when
// the name has no suffix, and the dialog itself asks before an existing file is replaced.
// Empty when the user cancels.
QString SaveAsDialog(QWidget* parent);

// The print dialog, offering pages 1 to lastPage; false when the user cancels.
bool PrintDialog(QWidget* parent, QPrinter& printer, int lastPage);

// Tests answer the dialogs instead of a user; an empty function restores the real dialog.
void SetSaveAsAnswer(std::function<QString()> answer);
void SetPrintAnswer(std::function<bool(QPrinter&, int lastPage)> answer);

}  // namespace nv
