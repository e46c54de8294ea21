#pragma once

#include <QString>

#include <functional>

class mvImage;

namespace nv {

// Writes the pages of the engine's image, each turned by its own angle, into a new file
// beside `file` (its name + ".tmp") by way of a fresh work folder, then puts the new file in
// its place in one step. On success the engine lets go of its image (the caller loads
// another file or the same one again); on failure the file, the image and the angles stay
// as they were. No ".tmp" file and no work folder remain either way.
bool WriteRotationsBack(mvImage& image, const QString& file);

// A work folder that does not exist yet below the per-user base folder, which is created.
QString MakeWorkFolder();

// Called once the new file is complete and before it takes the file's place; lets tests
// stop there as a crash would.
void SetBeforeReplaceHook(std::function<void()> hook);

}  // namespace nv
