#pragma once

#include <QString>

namespace nv {

// Puts the finished file `replacement` in the place of `target` in one step: the new file
// takes the target's permission bits, is renamed over it, and the folder is flushed. When
// it cannot take the target's place, the target stays untouched and `replacement` is
// removed. True when the target now holds the new content.
bool ReplaceFile(const QString& replacement, const QString& target);

// Where a write-back may leave its files: the base folder under the user's cache folder.
QString WorkBaseFolder();

}  // namespace nv
