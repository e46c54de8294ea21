/*
 * Opens libtiff handles that report to their own handlers and cap each single allocation, and
 * finds a file's directories without libtiff. Both OpenTiff forms go through TiffOpenOptions,
 * which first clears the process-wide handlers. TiffDirectoryChain reads the raw bytes itself,
 * going from link to link, and TiffPageCount counts what it lists. A damaged chain still yields
 * the directories found before the damage.
 */
#include "TiffHandle.h"

#include "MessageLog.h"

#include <QFile>

#include <mutex>
#include <unordered_set>

namespace nv {

namespace {

void SilenceGlobalHandlers() {
    // The handlers belong to the whole process, so they are cleared once, whichever thread opens
    // first.
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        TIFFSetErrorHandlerExt(nullptr);
        TIFFSetWarningHandlerExt(nullptr);
    });
}

}  // namespace

TiffOptionsPtr TiffOpenOptions(TIFFErrorHandlerExtR onError, TIFFErrorHandlerExtR onWarning, void* user,
                               tmsize_t maxAlloc) {
    SilenceGlobalHandlers();
    TiffOptionsPtr options(TIFFOpenOptionsAlloc());
    if (!options) return nullptr;
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), maxAlloc);
    // A handler that answers 1 has handled the message: libtiff then calls no global one.
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), onError, user);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), onWarning, user);
    return options;
}

TiffPtr OpenTiff(const QString& path, const char* mode, TIFFErrorHandlerExtR onError, TIFFErrorHandlerExtR onWarning,
                 void* user, tmsize_t maxAlloc) {
    const TiffOptionsPtr options = TiffOpenOptions(onError, onWarning, user, maxAlloc);
    if (!options) return nullptr;
    // The options are needed only during the call and are freed on return; user is kept by the
    // handle and has to outlive it.
    return TiffPtr(TIFFOpenExt(QFile::encodeName(path).constData(), mode, options.get()));
}

TiffPtr OpenTiff(const QString& path, const char* mode, MessageLog* log, tmsize_t maxAlloc) {
    return OpenTiff(path, mode, &MessageLog::OnError, &MessageLog::OnWarning, log, maxAlloc);
}

TiffChain TiffDirectoryChain(const QString& path, size_t max) {
    TiffChain chain;
    QFile file(path);
    // Unbuffered: each read below is a directory's worth; Qt's buffer would read 16 KiB for
    // every one of them, a file of many small pages several times over.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return {};
    const QByteArray header = file.read(16);
    if (header.size() < 8) return chain;
    const bool little = header.startsWith("II");
    if (!little && !header.startsWith("MM")) return chain;
    // Assembles an unsigned value in the file's byte order: in an MM file the bytes 00 2A give
    // 0x2A from p[1], then 0 from p[0], so 42.
    const auto number = [little](const char* p, int bytes) {
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) {
            const uint64_t b = uint8_t(p[little ? i : bytes - 1 - i]);
            v |= b << (8 * i);
        }
        return v;
    };
    const uint64_t magic = number(header.constData() + 2, 2);
    const bool big = magic == 43;
    if (magic != 42 && !(big && header.size() >= 16 && number(header.constData() + 4, 2) == 8)) return chain;
    const int countBytes = big ? 8 : 2;
    const int entryBytes = big ? 20 : 12;
    const int offsetBytes = big ? 8 : 4;
    const uint64_t size = uint64_t(file.size());
    uint64_t offset = big ? number(header.constData() + 8, 8) : number(header.constData() + 4, 4);

    std::vector<uint64_t>& offsets = chain.offsets;
    std::unordered_set<uint64_t> seen;
    // Most directories are small: one read usually holds the count, the entries and the
    // link to the next one.
    constexpr qint64 kRead = 1024;
    while (offset != 0) {
        if (offset >= size) {
            chain.broken = true;
            break;
        }
        if (!seen.insert(offset).second) {
            chain.looped = true;
            break;
        }
        // Reached only when another offset is known, so a chain of exactly max directories ends
        // with capped unset.
        if (offsets.size() == max) {
            chain.capped = true;
            break;
        }
        QByteArray bytes;
        if (file.seek(qint64(offset))) bytes = file.read(kRead);
        const uint64_t entries = bytes.size() >= countBytes ? number(bytes.constData(), countBytes) : 0;
        const uint64_t link = uint64_t(countBytes) + entries * uint64_t(entryBytes);
        // A failed seek or read gives 0 entries and ends here too. The limit of 0xFFFF keeps link
        // at 8 + 65535 * 20 = 1310708 or less before it is added to offset.
        if (entries == 0 || entries > 0xFFFF || offset + link + offsetBytes > size) {
            chain.broken = true;
            break;
        }
        offsets.push_back(offset);
        // A classic directory of 84 entries has its link at 1010, inside the read; with 85 it lies
        // at 1022 and its 4 bytes run past 1024, so they are fetched separately.
        if (link + offsetBytes > uint64_t(bytes.size())) {
            if (!file.seek(qint64(offset) + qint64(link)) || (bytes = file.read(offsetBytes)).size() < offsetBytes) {
                chain.broken = true;
                break;
            }
            offset = number(bytes.constData(), offsetBytes);
        } else {
            offset = number(bytes.constData() + link, offsetBytes);
        }
    }
    return chain;
}

int TiffPageCount(const QString& path) {
    const TiffChain chain = TiffDirectoryChain(path, kMaxTiffPages);
    // A TIFF whose first directory is unusable also gives -1, never 0.
    return chain.offsets.empty() ? -1 : int(chain.offsets.size());
}

}  // namespace nv
