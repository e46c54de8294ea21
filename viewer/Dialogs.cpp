#include "Dialogs.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QPrintDialog>
#include <QPrinter>

QString CDesktopDialogs::SaveAsFileName(QWidget* parent) {
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("tif"));
    dialog.setNameFilter(QStringLiteral("TIFF Files (*.tif *.tiff)"));
    dialog.selectFile(QStringLiteral("image"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().constFirst();
}

bool CDesktopDialogs::ChoosePrintPages(QWidget* parent, QPrinter& printer, int lastPage) {
    QPrintDialog dialog(&printer, parent);
    dialog.setMinMax(1, lastPage);
    dialog.setOption(QAbstractPrintDialog::PrintPageRange);
    return dialog.exec() == QDialog::Accepted;
}

void CDesktopDialogs::ShowMessage(QWidget* parent, const QString& text, const QString& caption,
                                  QMessageBox::Icon icon) {
    const QString title = caption.isEmpty() ? QCoreApplication::applicationName() : caption;
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.exec();
}
