// The desktop's dialogs of the page commands: go to page, save pages as a new file.

#include "Dialogs.h"

#include <QButtonGroup>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

QString CDesktopDialogs::GoToPageText(QWidget* parent, int shownPage, int pageCount) {
    QInputDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("Go to Page"));
    dialog.setLabelText(QStringLiteral("Page number (1 to %1):").arg(pageCount));
    dialog.setInputMode(QInputDialog::TextInput);
    // Accepting the prefilled number unchanged stays on the shown page.
    dialog.setTextValue(QString::number(shownPage));
    if (dialog.exec() != QDialog::Accepted) return {};
    // An empty answer is an answer (and refused), not a cancel.
    const QString text = dialog.textValue();
    // The caller takes a null string for a cancel, so a null text from an accepted dialog becomes
    // an empty, non-null one.
    return text.isNull() ? QStringLiteral("") : text;
}

// Asks for the pages first and the file name second. Cancelling the second dialog returns false
// with choice->pages already set, so choice counts only when the answer is true.
bool CDesktopDialogs::ChooseSavePages(QWidget* parent, int shownPage, int pageCount, SavePagesChoice* choice) {
    QDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("Save Pages"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* all = new QRadioButton(QStringLiteral("&All pages (1 to %1)").arg(pageCount), &dialog);
    auto* shown = new QRadioButton(QStringLiteral("The &shown page (%1)").arg(shownPage), &dialog);
    auto* listed = new QRadioButton(QStringLiteral("&Pages:"), &dialog);
    auto* list = new QLineEdit(&dialog);
    list->setPlaceholderText(QStringLiteral("such as 1-3,7"));
    // Declared after the dialog that is its parent, so it is destroyed first and the dialog does
    // not delete it again.
    QButtonGroup group(&dialog);
    for (QRadioButton* button : {all, shown, listed}) group.addButton(button);
    all->setChecked(true);
    // Typing a list selects its button, so that the text is not passed over for "All pages".
    QObject::connect(list, &QLineEdit::textEdited, listed, [listed] { listed->setChecked(true); });
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(all);
    layout->addWidget(shown);
    layout->addWidget(listed);
    layout->addWidget(list);
    layout->addWidget(buttons);
    if (dialog.exec() != QDialog::Accepted) return false;
    // All three choices end as text in one form: of 12 pages, all gives "1-12" and shown page 3
    // gives "3". A typed list is passed on unchecked.
    choice->pages = all->isChecked()     ? QStringLiteral("1-%1").arg(pageCount)
                    : shown->isChecked() ? QString::number(shownPage)
                                         : list->text();
    QFileDialog files(parent);
    files.setAcceptMode(QFileDialog::AcceptSave);
    // Added when the name has no suffix: "pages" becomes "pages.tif".
    files.setDefaultSuffix(QStringLiteral("tif"));
    files.setNameFilter(QStringLiteral("TIFF Files (*.tif *.tiff)"));
    files.selectFile(QStringLiteral("pages"));
    if (files.exec() != QDialog::Accepted || files.selectedFiles().isEmpty()) return false;
    choice->fileName = files.selectedFiles().constFirst();
    return true;
}
