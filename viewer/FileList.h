#pragma once

#include <QString>
#include <QStringList>

namespace nv {

// Full paths of the TIFF files of folder: every entry that is not a directory and whose
// path ends in a "tif" or "tiff" extension in any letter case. The folder's entries come
// in name order, without regard to letter case first and then with it, so that stepping
// through a folder is the same on every file system.
QStringList ListTiffFiles(const QString& folder);

}  // namespace nv
