/*
 * Reads the application-wide properties once, while the dialog is constructed, so they must be set
 * before that; Ok closes it.
 */
#include "CAboutDlg.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("About %1").arg(QCoreApplication::applicationName()));
    auto* icon = new QLabel(this);
    icon->setPixmap(QGuiApplication::windowIcon().pixmap(64, 64));
    auto* text = new QLabel(QStringLiteral("%1, Version %2")
                                .arg(QCoreApplication::applicationName(), QCoreApplication::applicationVersion()),
                            this);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    // No parent here: addLayout below hands the row to the outer layout, which then owns it.
    auto* row = new QHBoxLayout;
    row->addWidget(icon);
    // Stretch 1 against the icon's 0 gives the text the spare width.
    row->addWidget(text, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(buttons);
}
