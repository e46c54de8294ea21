#pragma once

#include <QDialog>

// The About box: the application's name, version and icon.
class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};
