/*
 * Answers dialogs at once in window tests. The test fills in the answer fields before it triggers
 * a command, the overrides hand those answers back without opening anything, and the texts shown
 * or asked pile up in messages and unsavedTurnsQuestions for the test to check afterwards.
 */
#pragma once

#include "Dialogs.h"

#include <QCoreApplication>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace nvtest {

// Answers the view's questions instead of a user and keeps the messages it shows.
class FakeDialogs : public CViewDialogs {
public:
    struct Message {
        QString text;
        QString caption;
        QMessageBox::Icon icon;
    };
    std::vector<Message> messages;
    QString saveAsAnswer;  // empty: the user cancels
    std::function<bool(QPrinter&, int lastPage)> printAnswer;
    QString goToPageAnswer;                          // null: the user cancels
    std::optional<SavePagesChoice> savePagesAnswer;  // none: the user cancels
    UnsavedTurns unsavedTurnsAnswer = UnsavedTurns::Discard;
    QStringList unsavedTurnsQuestions;

    QString SaveAsFileName(QWidget*) override { return saveAsAnswer; }
    bool ChoosePrintPages(QWidget*, QPrinter& printer, int lastPage) override {
        // An unset printAnswer counts as cancel; a set one may change the printer before it says
        // yes or no.
        return printAnswer && printAnswer(printer, lastPage);
    }
    QString GoToPageText(QWidget*, int, int) override { return goToPageAnswer; }
    bool ChooseSavePages(QWidget*, int, int, SavePagesChoice* choice) override {
        if (!savePagesAnswer) return false;
        *choice = *savePagesAnswer;
        return true;
    }
    void ShowMessage(QWidget*, const QString& text, const QString& caption, QMessageBox::Icon icon) override {
        // An empty caption is stored as the application's name, so tests can compare it like a
        // given one.
        messages.push_back({text, caption.isEmpty() ? QCoreApplication::applicationName() : caption, icon});
    }
    UnsavedTurns AskUnsavedTurns(QWidget*, const QString& text) override {
        unsavedTurnsQuestions << text;
        return unsavedTurnsAnswer;
    }
};

}  // namespace nvtest
