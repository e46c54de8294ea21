#pragma once

#include <QString>

#include <sys/mman.h>
#include <unistd.h>
#include <cstddef>
#include <cstdint>

namespace nvfuzz {

// A file in memory, reachable by a path, for code that opens files by name: the input
// never touches the disk and nothing is left behind.
class MemoryFile {
public:
    MemoryFile(const uint8_t* data, size_t size) : m_fd(::memfd_create("fuzz", MFD_CLOEXEC)) {
        for (size_t done = 0; m_fd >= 0 && done < size;) {
            const ssize_t n = ::write(m_fd, data + done, size - done);
            if (n <= 0) break;
            done += size_t(n);
        }
    }
    ~MemoryFile() {
        if (m_fd >= 0) ::close(m_fd);
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    bool ok() const { return m_fd >= 0; }
    QString path() const { return QStringLiteral("/proc/self/fd/%1").arg(m_fd); }

private:
    int m_fd;
};

// A file with a name in a memory-backed folder, for output that code checks by its name;
// one per process, emptied by whoever writes it, removed at exit.
class ScratchFile {
public:
    ScratchFile() {
        const char* folder = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        m_path = QStringLiteral("%1/norvale-fuzz-%2.tif").arg(QLatin1String(folder)).arg(::getpid());
    }
    ~ScratchFile() { ::unlink(m_path.toLocal8Bit().constData()); }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    const QString& path() const { return m_path; }

private:
    QString m_path;
};

}  // namespace nvfuzz
