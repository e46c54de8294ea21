#pragma once

#include <QDialog>
#include <QList>
#include <QPair>

// The facts of one file and of the image in it, for desktops where no file manager offers
// its own property sheet.
class CPropertiesDialog : public QDialog {
    Q_OBJECT
public:
    CPropertiesDialog(const QString& path, QWidget* parent = nullptr);

    // The rows shown, as label and value.
    static QList<QPair<QString, QString>> Facts(const QString& path);
};
