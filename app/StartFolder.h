#pragma once

#include <QString>

// The folder the Open dialog starts in: the shown file's, else that of the last file opened,
// else the home folder. A folder that is gone no longer counts.
QString OpenDialogFolder(const QString& shownFile, const QString& lastFile);

// The last file opened, kept in the profile across starts; empty when none is kept.
QString LastOpenedFile();
void RememberOpenedFile(const QString& path);
