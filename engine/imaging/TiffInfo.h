#pragma once

#include <QString>

namespace nv {

// The number of directories in the main IFD chain of a TIFF file, counted without reading
// them; -1 when the file cannot be opened as a TIFF.
int TiffPageCount(const QString& path);

}  // namespace nv
