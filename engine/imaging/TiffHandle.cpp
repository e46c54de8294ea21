/*
 * Opens TIFF files through libtiff, with message handlers and an allocation cap set per handle.
 * The log variant and the page count both go through the general OpenTiff, which first clears
 * libtiff's process-wide handlers.
 */
#include "TiffHandle.h"

#include "MessageLog.h"

#include <QFile>

#include <mutex>

namespace nv {

namespace {

struct OptionsFree {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

void SilenceGlobalHandlers() {
    static std::once_flag once;
    // The handlers are global state, so concurrent first opens must clear them just once.
    std::call_once(once, [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        TIFFSetErrorHandlerExt(nullptr);
        TIFFSetWarningHandlerExt(nullptr);
    });
}

int Quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

}  // namespace

TiffPtr OpenTiff(const QString& path, const char* mode, TIFFErrorHandlerExtR onError,
                 TIFFErrorHandlerExtR onWarning, void* user, tmsize_t maxAlloc) {
    SilenceGlobalHandlers();
    // Needed only until TIFFOpenExt returns; the deleter frees it on failure too.
    const std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
    if (!options) return nullptr;
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), maxAlloc);
    // A handler that answers 1 has handled the message: libtiff then calls no global one.
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), onError, user);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), onWarning, user);
    return TiffPtr(TIFFOpenExt(QFile::encodeName(path).constData(), mode, options.get()));
}

TiffPtr OpenTiff(const QString& path, const char* mode, MessageLog* log, tmsize_t maxAlloc) {
    return OpenTiff(path, mode, &MessageLog::OnError, &MessageLog::OnWarning, log, maxAlloc);
}

int TiffPageCount(const QString& path) {
    // Quiet ignores its user pointer, so null will do; a maxAlloc of 0 means no limit.
    const TiffPtr tif = OpenTiff(path, "rm", Quiet, Quiet, nullptr, 0);
    return tif ? int(TIFFNumberOfDirectories(tif.get())) : -1;
}

}  // namespace nv
