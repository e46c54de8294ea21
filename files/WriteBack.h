#pragma once

// Writing the pages as shown into a file safely: the original stays whole until the new file,
// complete, takes its place in one step.

#include "FileReplace.h"
#include "LongWork.h"

#include <QString>

#include <functional>
#include <optional>

class mvImage;

namespace nv {

// Moments of a write-back where a test can step in, as a crash or another program would.
class WriteBackHooks {
public:
    virtual ~WriteBackHooks() = default;
    // The new file is complete and about to take the file's place.
    virtual void BeforeReplace() {}
};

// Runs the long part of a write-back (writing the new file and putting it in place) to its
// end before it returns, telling its progress as it goes.
using WorkRunner = std::function<void(const std::function<void(const ProgressFn& progress)>& work)>;

// Writes the pages of the engine's image as shown, each turned by its own angle, into a new
// file of its own in `target`'s folder (see ReplacementFile; `naming` as there) by way of a
// fresh work folder, then puts it in target's place in one step: over the file `expected`
// describes only (see ReplacementFile::Replace), or over whatever is there when nothing is
// expected. The image is left as it was. On failure target is as it was, no new file and no
// work folder remain, and `why`, when given, says in plain words what stopped it. `run`,
// when given, runs the long part; hooks are called there.
bool WriteShownPages(mvImage& image, const QString& target, const std::optional<FileStamp>& expected,
                     WriteBackHooks* hooks = nullptr, QString* why = nullptr,
                     ReplacementFile::Naming naming = ReplacementFile::Naming::Unnamed, const WorkRunner& run = {});

// Writes the pages of the engine's image, each turned by its own angle, into a new file of
// its own in `file`'s folder (see ReplacementFile; `naming` as there) by way of a fresh work
// folder, then puts the new file in its place in one step. `loaded` is how the file was when the engine read it: a file
// that has changed since keeps the other program's version. On success the engine lets go of its image (the caller
// loads another file or the same one again); on failure the file, the image and the angles stay as they were. No new
// file and no work folder remain either way, nor any that a killed write-back left. On failure `why`, when given, says
// in plain words what stopped it, for a message naming the file. `run`, when given, runs the
// long part (on another thread, say: it touches nothing of the image); hooks are called there.
bool WriteRotationsBack(mvImage& image, const QString& file, const FileStamp& loaded, WriteBackHooks* hooks = nullptr,
                        QString* why = nullptr, ReplacementFile::Naming naming = ReplacementFile::Naming::Unnamed,
                        const WorkRunner& run = {});

}  // namespace nv
