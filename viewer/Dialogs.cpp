#include "Dialogs.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>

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

CViewDialogs::UnsavedTurns CDesktopDialogs::AskUnsavedTurns(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(), text, QMessageBox::NoButton, parent);
    QPushButton* saveAs = box.addButton(QStringLiteral("Save As..."), QMessageBox::AcceptRole);
    QPushButton* discard = box.addButton(QMessageBox::Discard);
    box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(saveAs);
    box.exec();
    if (box.clickedButton() == saveAs) return UnsavedTurns::SaveAs;
    return box.clickedButton() == discard ? UnsavedTurns::Discard : UnsavedTurns::Cancel;
}
