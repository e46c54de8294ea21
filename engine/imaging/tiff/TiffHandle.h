#pragma once

// Room imaging/tiff/: libtiff made safe to hold: handles, buffered files, what a directory
// declares, where its strips and tiles lie, checked sizes, and where diagnostics go.

#include <QString>

#include <tiffio.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace nv {

class MessageLog;

struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

struct TiffOptionsFree {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};
using TiffOptionsPtr = std::unique_ptr<TIFFOpenOptions, TiffOptionsFree>;

// Options for opening a handle whose messages go to onError and onWarning with user, never
// to libtiff's global handlers (which print to stderr, and are silenced here), and which
// makes no single allocation above maxAlloc bytes. Null when libtiff has no memory.
TiffOptionsPtr TiffOpenOptions(TIFFErrorHandlerExtR onError, TIFFErrorHandlerExtR onWarning, void* user,
                               tmsize_t maxAlloc);

// Opens path with libtiff in mode, every message of the handle going to onError and
// onWarning with user (never to libtiff's global handlers, which print to stderr), and no
// single allocation above maxAlloc bytes. Null when the file cannot be opened.
TiffPtr OpenTiff(const QString& path, const char* mode, TIFFErrorHandlerExtR onError, TIFFErrorHandlerExtR onWarning,
                 void* user, tmsize_t maxAlloc);

// The same, every message going to log.
TiffPtr OpenTiff(const QString& path, const char* mode, MessageLog* log, tmsize_t maxAlloc);

// The offsets of the directories of the main IFD chain of a TIFF file, found by following
// the chain without reading the directories: it ends at the chain's end, at an offset
// outside the file or at a broken directory, at a loop, or after `max` directories. Empty
// offsets when the file is no TIFF.
struct TiffChain {
    std::vector<uint64_t> offsets;
    bool capped = false;  // more directories follow
    bool looped = false;  // the chain leads back to a directory listed before
    bool broken = false;  // the chain leads outside the file or to a broken directory
};
TiffChain TiffDirectoryChain(const QString& path, size_t max);

// Most pages listed in one file.
inline constexpr size_t kMaxTiffPages = size_t(1) << 20;

// The number of directories in the main IFD chain of a TIFF file, as TiffDirectoryOffsets
// lists them; -1 when the file cannot be opened as a TIFF.
int TiffPageCount(const QString& path);

}  // namespace nv
