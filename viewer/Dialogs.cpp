#include "Dialogs.h"

#include <QFileDialog>
#include <QPrintDialog>
#include <QPrinter>

namespace nv {

namespace {
std::function<QString()>& SaveAsAnswer() {
    static std::function<QString()> answer;
    return answer;
}
std::function<bool(QPrinter&, int)>& PrintAnswer() {
    static std::function<bool(QPrinter&, int)> answer;
    return answer;
}
}  // namespace

void SetSaveAsAnswer(std::function<QString()> answer) { SaveAsAnswer() = std::move(answer); }
void SetPrintAnswer(std::function<bool(QPrinter&, int)> answer) { PrintAnswer() = std::move(answer); }

QString SaveAsDialog(QWidget* parent) {
    if (SaveAsAnswer()) return SaveAsAnswer()();
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("tif"));
    dialog.setNameFilter(QStringLiteral("TIFF Files (*.tif *.tiff)"));
    dialog.selectFile(QStringLiteral("image"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().constFirst();
}

bool PrintDialog(QWidget* parent, QPrinter& printer, int lastPage) {
    if (PrintAnswer()) return PrintAnswer()(printer, lastPage);
    QPrintDialog dialog(&printer, parent);
    dialog.setMinMax(1, lastPage);
    dialog.setOption(QAbstractPrintDialog::PrintPageRange);
    return dialog.exec() == QDialog::Accepted;
}

}  // namespace nv
