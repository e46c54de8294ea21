#pragma once

// Writing a file's pages back, turned, into a new file: every page libtiff reads from it, not
// only those the viewer shows, so that the new file may take the old one's place.

#include "TiffWriter.h"

#include <QString>

#include <functional>
#include <vector>

namespace nv {

// What a write-back needs, taken by value from the image that shows the file: the work can
// run on any thread while the image goes on.
struct WriteBackJob {
    QString source;           // the TIFF file whose pages are written
    int shownPages = 0;       // how many of its pages the viewer shows
    std::vector<int> angles;  // clockwise degrees of each shown page; pages past them are copied as they are
    QString workFolder;       // for pages too large for the sample budget
    qint64 sampleBudget = TiffPageWriter::kDefaultSampleBudget;
    std::function<void(int done, int total)> progress;  // after each page written, when set
};

// The number of pages libtiff reads from path, reading directory after directory as its own
// tools do, to where it stops (at most kMaxTiffPages); -1 when it cannot open it as TIFF.
int LibtiffPageCount(const QString& path);
// The same for the file open as fd (the caller keeps it); name is for messages.
int LibtiffPageCount(int fd, const QString& name);

// Whether path begins as a TIFF or BigTIFF file does.
bool IsTiffFile(const QString& path);

// Writes every page of job.source into the file open as newFile (emptied first; name is for
// messages): each shown page turned
// by its angle, every other page and every reduced-resolution image kept, and checks that
// libtiff reads as many pages from newFile as from the source. False, with the reason in plain
// words in *why, when any page cannot be written: the caller must not use newFile then.
bool WritePagesBack(const WriteBackJob& job, int newFile, const QString& name, QString* why);
// The same into the file at newFile, created or emptied.
bool WritePagesBack(const WriteBackJob& job, const QString& newFile, QString* why);

// Writes the shown pages of job.source into newFile as one multi-page TIFF, whatever the
// source is: a TIFF file's pages as WritePagesBack writes them; a picture of another format
// under a TIFF name (a PNG or JPEG saved as .tif) frame by frame as shown, keeping every
// sample, each turned by its angle. False, with the reason in plain words, when it cannot.
bool SavePages(const WriteBackJob& job, int newFile, const QString& name, QString* why);

}  // namespace nv
