/*
 * Counts a TIFF file's directories through a short-lived libtiff handle whose messages are all
 * swallowed, so a failed open shows only as -1.
 */
#include "TiffInfo.h"

#include <tiffio.h>

#include <memory>

namespace nv {

namespace {
// Returning 1 marks the message as handled, which keeps libtiff from calling its global handlers.
int Quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }
}  // namespace

int TiffPageCount(const QString& path) {
    const std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(),
                                                                                 TIFFOpenOptionsFree);
    if (!options) return -1;
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), Quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), Quiet, nullptr);
    const std::unique_ptr<TIFF, void (*)(TIFF*)> tif(
        TIFFOpenExt(path.toLocal8Bit().constData(), "r", options.get()), TIFFClose);
    return tif ? int(TIFFNumberOfDirectories(tif.get())) : -1;
}

}  // namespace nv
