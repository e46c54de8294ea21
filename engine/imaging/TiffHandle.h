#pragma once

#include <QString>

#include <tiffio.h>

#include <memory>

namespace nv {

class MessageLog;

struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

// Opens path with libtiff in mode, every message of the handle going to onError and
// onWarning with user (never to libtiff's global handlers, which print to stderr), and no
// single allocation above maxAlloc bytes. Null when the file cannot be opened.
TiffPtr OpenTiff(const QString& path, const char* mode, TIFFErrorHandlerExtR onError,
                 TIFFErrorHandlerExtR onWarning, void* user, tmsize_t maxAlloc);

// The same, every message going to log.
TiffPtr OpenTiff(const QString& path, const char* mode, MessageLog* log, tmsize_t maxAlloc);

// The number of directories in the main IFD chain of a TIFF file, counted without reading
// them; -1 when the file cannot be opened as a TIFF.
int TiffPageCount(const QString& path);

}  // namespace nv
