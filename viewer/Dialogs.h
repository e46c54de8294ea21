#pragma once

#include <QMessageBox>
#include <QString>

#include <memory>

class QPrinter;
class QWidget;

// text with a place to break a line after every slash of a long run without spaces, and
// within the run where it has no slash for long: a message box breaks lines only between
// words, and a long file name would make it as wide as the screen.
QString BreakableText(const QString& text);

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
    // Asked at exit when turns could not be written into the shown file: text says why.
    enum class UnsavedTurns { SaveAs, Discard, Cancel };
    virtual UnsavedTurns AskUnsavedTurns(QWidget* parent, const QString& text) = 0;
};

// The desktop's own dialogs and message boxes.
class CDesktopDialogs : public CViewDialogs {
public:
    // The box ShowMessage shows, not yet shown.
    static std::unique_ptr<QMessageBox> MessageBox(QWidget* parent, const QString& text, const QString& caption,
                                                   QMessageBox::Icon icon);
    QString SaveAsFileName(QWidget* parent) override;
    bool ChoosePrintPages(QWidget* parent, QPrinter& printer, int lastPage) override;
    void ShowMessage(QWidget* parent, const QString& text, const QString& caption, QMessageBox::Icon icon) override;
    QString GoToPageText(QWidget* parent, int shownPage, int pageCount) override;
    bool ChooseSavePages(QWidget* parent, int shownPage, int pageCount, SavePagesChoice* choice) override;
    UnsavedTurns AskUnsavedTurns(QWidget* parent, const QString& text) override;
};
