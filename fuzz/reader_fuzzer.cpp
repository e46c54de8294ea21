// The TIFF reader on any bytes: every page of the main chain is decoded, and what comes
// back has the size the reader said the page has.

#include "MemoryFile.h"
#include "TiffReader.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const nvfuzz::MemoryFile file(data, size);
    if (!file.ok()) return 0;
    const auto reader = nv::TiffReader::Open(file.path());
    if (!reader) return 0;
    for (int page = 0; page < reader->PageCount(); ++page) {
        const nv::TiffPageInfo info = reader->Info(page);
        const QImage pixels = reader->DecodePage(page);
        if (!pixels.isNull() && (pixels.width() != info.width || pixels.height() != info.height)) {
            std::fprintf(stderr, "page %d decoded as %d x %d, said to be %d x %d\n", page, pixels.width(),
                         pixels.height(), info.width, info.height);
            std::abort();
        }
    }
    return 0;
}
