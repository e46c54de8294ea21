#pragma once

#include "TiffHandle.h"

namespace nv {

// Opens path with libtiff as OpenTiff does, through a buffer of our own: libtiff reads and
// writes a file in small pieces (a directory's count, its entries, each array a tag points
// to, each strip), one system call each, which makes copying a file of many small pages
// cost more in calls than in bytes. Reads are served from a window read ahead of them;
// writes gather in the buffer until it is full or the file is read or flushed.
//
// A write that fails while being gathered cannot be told to libtiff any more: it is kept,
// and FlushBufferedTiff reports it. A file written this way is trusted only after
// FlushBufferedTiff answered true. TIFFFileno gives the file's descriptor, for fsync and
// for reads and writes of one's own after a flush.
TiffPtr OpenBufferedTiff(const QString& path, const char* mode, MessageLog* log, tmsize_t maxAlloc);
// The same on a file open already, which the handle takes over (closed also on failure);
// path names it in messages only.
TiffPtr OpenBufferedTiff(int fd, const QString& path, const char* mode, MessageLog* log, tmsize_t maxAlloc);

// Writes what the buffer holds of tif (opened by OpenBufferedTiff) to the file and forgets
// what it had read ahead. False when this or any earlier write to the file failed.
bool FlushBufferedTiff(TIFF* tif);

}  // namespace nv
