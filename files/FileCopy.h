#pragma once

#include "FileReplace.h"

#include <QString>

namespace nv {

// Why a file shown is not acted on: the file at its path is no longer the one read.
QString ChangedSinceShown();

// Copies the shown file, as it was shown, over target in one step, so that a failed copy
// leaves nothing behind and an existing target stays whole until the copy is complete. The
// file copied is the one opened and found to be the file `shown` describes: never another
// that took its name. Whatever target's name leads to (a link planted in a shared folder) is
// replaced, never written through. False, with the reason in plain words in *why, when it
// cannot.
bool CopyShownFile(const QString& source, const FileStamp& shown, const QString& target, QString* why);

// Whether the two paths lead to the same file (both must exist).
bool IsSameFile(const QString& a, const QString& b);

}  // namespace nv
