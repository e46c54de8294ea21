#include "BufferedTiff.h"

#include "MessageLog.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

namespace nv {
namespace {

constexpr size_t kWriteBuffer = size_t(256) << 10;
// Directories and the strips of small pages come in one read; larger strips are read
// straight into libtiff's buffer.
constexpr size_t kReadAhead = size_t(256) << 10;
constexpr size_t kPatch = 4096;
constexpr uint64_t kWritebackStep = uint64_t(1) << 20;

// The file behind a handle, and one window of it: bytes read ahead (clean) or bytes written
// and not yet on disk (dirty). A file only read keeps a second window, of the block read
// before: many files keep a page's directory after its strips, and libtiff reads the
// directory, then the strips before it, then the next directory after it.
struct BufferedFile {
    int fd = -1;
    std::unique_ptr<uint8_t[]> window;
    size_t capacity = 0;
    uint64_t start = 0;  // of the window in the file
    size_t length = 0;
    bool dirty = false;
    std::unique_ptr<uint8_t[]> spare;  // read-only files: the window before, start and length
    uint64_t spareStart = 0;
    size_t spareLength = 0;
    uint64_t pos = 0;
    // The file's size on disk: as it was opened, and as far as we wrote it since. Asking
    // the system each time libtiff wants to know costs a call per tag read.
    uint64_t onDisk = 0;
    bool failed = false;    // a gathered write could not be made
    uint64_t unsynced = 0;  // bytes written since the system was last asked to write back

    uint64_t Size() const { return std::max(onDisk, dirty ? start + length : 0); }

    bool PutAll(const uint8_t* data, size_t bytes, uint64_t at) {
        while (bytes > 0) {
            const ssize_t put = ::pwrite(fd, data, bytes, off_t(at));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return false;
            data += put, bytes -= size_t(put), at += uint64_t(put);
            onDisk = std::max(onDisk, at);
        }
        return true;
    }

    // Puts the window's pending bytes on disk; false, for good, when they cannot be.
    bool Flush() {
        if (dirty && length > 0) {
            if (!PutAll(window.get(), length, start)) failed = true;
            else StartWriteback(length);
        }
        dirty = false;
        length = 0;
        return !failed;
    }

    // Asks the system to start writing what was written so far, without waiting for it:
    // the fsync that makes the file safe then finds most of it on disk already, instead of
    // a file's worth of writing after the last page. Only a hint: the fsync tells failures.
    void StartWriteback(size_t written) {
        unsynced += written;
        if (unsynced < kWritebackStep) return;
        unsynced = 0;
        ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    }

    tmsize_t Read(uint8_t* into, size_t bytes) {
        // libtiff reads back the directory it just wrote: from the window, pending or not.
        if (length > 0 && pos >= start && pos + bytes <= start + length) {
            std::memcpy(into, window.get() + (pos - start), bytes);
            pos += bytes;
            return tmsize_t(bytes);
        }
        // A written file: libtiff links each new directory from the one before, reading a
        // few bytes of it. What lies on disk apart from the pending window is read as it is,
        // leaving the window to fill.
        if (!spare && pos + bytes <= onDisk && (!dirty || pos + bytes <= start || pos >= start + length)) {
            size_t done = 0;
            while (done < bytes) {
                const ssize_t got = ::pread(fd, into + done, bytes - done, off_t(pos + done));
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0) break;
                done += size_t(got);
            }
            if (done == 0 && bytes > 0) return -1;
            pos += done;
            return tmsize_t(done);
        }
        if (dirty && !Flush()) return -1;
        size_t done = 0;
        while (done < bytes) {
            const uint64_t at = pos + done;
            if (length > 0 && at >= start && at < start + length) {
                const size_t n = std::min<size_t>(bytes - done, size_t(start + length - at));
                std::memcpy(into + done, window.get() + (at - start), n);
                done += n;
                continue;
            }
            if (spareLength > 0 && at >= spareStart && at < spareStart + spareLength) {
                std::swap(window, spare), std::swap(start, spareStart), std::swap(length, spareLength);
                continue;
            }
            const size_t rest = bytes - done;
            const bool direct = rest >= kReadAhead / 2;
            if (spare && !direct) {
                // Blocks on a grid, the one before kept: each byte read once however the
                // reads go back and forth between two neighbouring blocks.
                std::swap(window, spare), std::swap(start, spareStart), std::swap(length, spareLength);
            }
            if (!direct) length = 0;
            const uint64_t from = spare && !direct ? at / kReadAhead * kReadAhead : at;
            uint8_t* const to = direct ? into + done : window.get();
            const ssize_t got = ::pread(fd, to, direct ? rest : kReadAhead, off_t(from));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return done > 0 ? tmsize_t(done) : -1;
            if (got == 0 || from + uint64_t(got) <= at) break;
            if (direct) {
                done += size_t(got);
            } else {
                start = from;
                length = size_t(got);
            }
        }
        pos += done;
        return tmsize_t(done);
    }

    tmsize_t Write(const uint8_t* data, size_t bytes) {
        if (failed) return -1;
        if (!dirty) length = 0;  // what was read ahead may be overwritten
        // libtiff leaves room for a directory and writes what it points to first: a gap past
        // the end of the file reads as zeros either way.
        const uint64_t end = start + length;
        const bool inside = dirty && pos >= start && pos - start + bytes <= capacity && (pos <= end || end >= onDisk);
        // A few bytes in what is on disk already, apart from the window (the link to a new
        // directory in the one before it) are written at once.
        const bool patch = !inside && bytes < kPatch && pos + bytes <= onDisk && (!dirty || pos + bytes <= start);
        if (patch) {
            if (!PutAll(data, bytes, pos)) {
                failed = true;
                return -1;
            }
            pos += bytes;
            return tmsize_t(bytes);
        }
        if (inside) {
            if (pos > end) std::memset(window.get() + length, 0, size_t(pos - end));
        } else {
            if (!Flush()) return -1;
            if (bytes >= capacity) {
                if (!PutAll(data, bytes, pos)) {
                    failed = true;
                    return -1;
                }
                StartWriteback(bytes);
                pos += bytes;
                return tmsize_t(bytes);
            }
            // From the end of the file, when the write lies a little past it.
            start = pos > onDisk && pos - onDisk + bytes <= capacity ? onDisk : pos;
            std::memset(window.get(), 0, size_t(pos - start));
            length = size_t(pos - start);
            dirty = true;
        }
        std::memcpy(window.get() + (pos - start), data, bytes);
        length = std::max(length, size_t(pos - start + bytes));
        pos += bytes;
        return tmsize_t(bytes);
    }
};

BufferedFile* From(thandle_t handle) { return static_cast<BufferedFile*>(handle); }

tmsize_t ReadProc(thandle_t handle, void* into, tmsize_t bytes) {
    return bytes < 0 ? -1 : From(handle)->Read(static_cast<uint8_t*>(into), size_t(bytes));
}
tmsize_t WriteProc(thandle_t handle, void* data, tmsize_t bytes) {
    return bytes < 0 ? -1 : From(handle)->Write(static_cast<const uint8_t*>(data), size_t(bytes));
}
toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
    BufferedFile* f = From(handle);
    uint64_t to = 0;
    switch (whence) {
    case SEEK_SET: to = offset; break;
    case SEEK_CUR: to = f->pos + offset; break;
    case SEEK_END: to = f->Size() + offset; break;
    default: return toff_t(-1);
    }
    if (to > uint64_t(INT64_MAX)) return toff_t(-1);
    f->pos = to;
    return to;
}
int CloseProc(thandle_t handle) {
    // libtiff does not look at the outcome: writers learn it from FlushBufferedTiff first.
    std::unique_ptr<BufferedFile> f(From(handle));
    const bool flushed = f->Flush();
    return ::close(f->fd) == 0 && flushed ? 0 : -1;
}
toff_t SizeProc(thandle_t handle) { return From(handle)->Size(); }
int MapProc(thandle_t, void**, toff_t*) { return 0; }
void UnmapProc(thandle_t, void*, toff_t) {}

}  // namespace

TiffPtr OpenBufferedTiff(const QString& path, const char* mode, MessageLog* log, tmsize_t maxAlloc) {
    int flags = 0;
    switch (mode[0]) {
    case 'r': flags = O_RDONLY; break;
    case 'w': flags = O_RDWR | O_CREAT | O_TRUNC; break;
    case 'a': flags = O_RDWR | O_CREAT; break;
    default: return nullptr;
    }
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC, 0666);
    if (fd < 0) {
        log->Add(QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        return nullptr;
    }
    return OpenBufferedTiff(fd, path, mode, log, maxAlloc);
}

TiffPtr OpenBufferedTiff(int fd, const QString& path, const char* mode, MessageLog* log, tmsize_t maxAlloc) {
    const TiffOptionsPtr options = TiffOpenOptions(&MessageLog::OnError, &MessageLog::OnWarning, log, maxAlloc);
    auto file = std::make_unique<BufferedFile>();
    const bool readOnly = mode[0] == 'r';
    file->capacity = readOnly ? kReadAhead : std::max(kWriteBuffer, kReadAhead);
    file->window.reset(new (std::nothrow) uint8_t[file->capacity]);
    if (readOnly) file->spare.reset(new (std::nothrow) uint8_t[file->capacity]);
    struct stat st {};
    if (!options || !file->window || (readOnly && !file->spare) || ::fstat(fd, &st) != 0) {
        ::close(fd);
        return nullptr;
    }
    file->fd = fd;
    const QByteArray name = QFile::encodeName(path);
    file->onDisk = uint64_t(st.st_size);
    TiffPtr tif(TIFFClientOpenExt(name.constData(), mode, file.get(), ReadProc, WriteProc, SeekProc, CloseProc,
                                  SizeProc, MapProc, UnmapProc, options.get()));
    if (!tif) {
        ::close(fd);
        return nullptr;
    }
    (void)file.release();  // closed with the handle
    TIFFSetFileno(tif.get(), fd);
    return tif;
}

bool FlushBufferedTiff(TIFF* tif) {
    if (TIFFGetReadProc(tif) != ReadProc) return true;
    return From(TIFFClientdata(tif))->Flush();
}

}  // namespace nv
