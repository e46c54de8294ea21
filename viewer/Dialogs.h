#pragma once

#include <QMessageBox>
#include <QString>

class QPrinter;
class QWidget;

// What the view asks of the user. The desktop's dialogs by default; a test hands in its own
// answers, as the frame hands its own services to the view.
class CViewDialogs {
public:
    virtual ~CViewDialogs() = default;

    // The save dialog of Save As: a TIFF file name, "image" to start with, ".tif" added
    // when the name has no suffix, and the dialog itself asks before an existing file is
    // replaced. Empty when the user cancels.
    virtual QString SaveAsFileName(QWidget* parent) = 0;

    // The print dialog, offering pages 1 to lastPage; false when the user cancels.
    virtual bool ChoosePrintPages(QWidget* parent, QPrinter& printer, int lastPage) = 0;

    // A message box with an OK button; the caption is the application's title when empty.
    virtual void ShowMessage(QWidget* parent, const QString& text, const QString& caption, QMessageBox::Icon icon) = 0;

    // Go to page: the page number the user typed, the shown page (1-based) offered first;
    // a null string when the user cancels.
    virtual QString GoToPageText(QWidget* parent, int shownPage, int pageCount) = 0;

    // Save pages as a new file: which pages ("all", the shown page, or a list such as
    // "1-3,7") and the new file's name. False when the user cancels.
    struct SavePagesChoice {
        QString pages;  // as typed; the dialog fills it with "1-<count>" for all pages
        QString fileName;
    };
    virtual bool ChooseSavePages(QWidget* parent, int shownPage, int pageCount, SavePagesChoice* choice) = 0;
};

// The desktop's own dialogs and message boxes.
class CDesktopDialogs : public CViewDialogs {
public:
    QString SaveAsFileName(QWidget* parent) override;
    bool ChoosePrintPages(QWidget* parent, QPrinter& printer, int lastPage) override;
    void ShowMessage(QWidget* parent, const QString& text, const QString& caption, QMessageBox::Icon icon) override;
    QString GoToPageText(QWidget* parent, int shownPage, int pageCount) override;
    bool ChooseSavePages(QWidget* parent, int shownPage, int pageCount, SavePagesChoice* choice) override;
};
