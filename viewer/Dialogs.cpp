/*
 * Puts the view's questions and messages to the user through Qt's modal dialogs. Each call blocks
 * until the user answers and turns the answer into a plain value: a file name, a bool or an
 * UnsavedTurns choice. Message texts pass through BreakableText on their way into the box that
 * ShowMessage runs. No state is kept between calls.
 */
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

// The user's choices are left in printer, which the caller goes on to print with.
bool CDesktopDialogs::ChoosePrintPages(QWidget* parent, QPrinter& printer, int lastPage) {
    QPrintDialog dialog(&printer, parent);
    dialog.setMinMax(1, lastPage);
    dialog.setOption(QAbstractPrintDialog::PrintPageRange);
    return dialog.exec() == QDialog::Accepted;
}

QString BreakableText(const QString& text) {
    // A break that takes no room: copied text keeps it, but nothing shows.
    constexpr QChar kBreak(0x200B);
    constexpr int kLongRun = 40;
    QString out;
    out.reserve(text.size() + text.size() / 8);
    int run = 0;
    // The run restarts after a space and after each inserted break. A name of 100 letters without
    // a slash gets breaks after the 40th and the 80th; a slash gets one however short its run is.
    for (const QChar c : text) {
        out.append(c);
        run = c.isSpace() ? 0 : run + 1;
        if (c == QLatin1Char('/') || run >= kLongRun) {
            out.append(kBreak);
            run = 0;
        }
    }
    return out;
}

std::unique_ptr<QMessageBox> CDesktopDialogs::MessageBox(QWidget* parent, const QString& text, const QString& caption,
                                                         QMessageBox::Icon icon) {
    const QString title = caption.isEmpty() ? QCoreApplication::applicationName() : caption;
    return std::make_unique<QMessageBox>(icon, title, BreakableText(text), QMessageBox::Ok, parent);
}

void CDesktopDialogs::ShowMessage(QWidget* parent, const QString& text, const QString& caption,
                                  QMessageBox::Icon icon) {
    // The box is a temporary: exec returns when the user closes it, and it is destroyed at the end
    // of the statement.
    MessageBox(parent, text, caption, icon)->exec();
}

CViewDialogs::UnsavedTurns CDesktopDialogs::AskUnsavedTurns(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(), text, QMessageBox::NoButton, parent);
    QPushButton* saveAs = box.addButton(QStringLiteral("Save As..."), QMessageBox::AcceptRole);
    QPushButton* discard = box.addButton(QMessageBox::Discard);
    box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(saveAs);
    box.exec();
    // Whatever is not one of the two remembered buttons counts as Cancel, so closing the box with
    // Escape discards nothing.
    if (box.clickedButton() == saveAs) return UnsavedTurns::SaveAs;
    return box.clickedButton() == discard ? UnsavedTurns::Discard : UnsavedTurns::Cancel;
}
