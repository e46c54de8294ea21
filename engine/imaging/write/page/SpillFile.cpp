/*
 * Appends each record at the end of an unnamed file and keeps its offset and length in a table in
 * memory, so records can be written in any order and read back by number. A record of one repeated
 * byte lives in that table alone. Reads and writes carry their own offsets, so they share no file
 * position.
 */
#include "SpillFile.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace nv {

std::unique_ptr<SpillFile> SpillFile::Create(const QString& folder, QString* error) {
    const QByteArray dir = QFile::encodeName(folder.isEmpty() ? QStringLiteral(".") : folder);
    int fd = ::open(dir.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        // File systems without unnamed files: a fresh name, removed at once.
        QByteArray name = dir + "/spill-XXXXXX";
        // The X's are replaced in name's own buffer, so the unlink below removes the file just
        // made.
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0) ::unlink(name.constData());
    }
    if (fd < 0) {
        if (error)
            *error = QStringLiteral("no work file in %1: %2").arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
        return nullptr;
    }
    return std::unique_ptr<SpillFile>(new SpillFile(fd));
}

SpillFile::~SpillFile() { ::close(m_fd); }

bool SpillFile::Write(uint64_t record, const uint8_t* data, uint64_t bytes) {
    // Numbers skipped by the growth stay unwritten, and Read and Uniform refuse them.
    if (record >= m_entries.size()) m_entries.resize(record + 1);
    Entry& e = m_entries[record];
    // A record written again gets new room at the end; its old bytes stay in the file, unused.
    e = Entry{m_end, bytes, -1, true};
    // Compares the record with itself shifted by one: 5 5 5 compares 5 5 with 5 5. A single byte
    // counts as uniform, an empty record does not.
    if (bytes > 0 && std::memcmp(data, data + 1, bytes - 1) == 0) {
        e.uniform = data[0];
        return true;
    }
    for (uint64_t done = 0; done < bytes;) {
        const ssize_t n = ::pwrite(m_fd, data + done, bytes - done, off_t(m_end + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += uint64_t(n);
    }
    m_end += bytes;
    return true;
}

void SpillFile::WriteUniform(uint64_t record, uint64_t bytes, uint8_t value) {
    if (record >= m_entries.size()) m_entries.resize(record + 1);
    m_entries[record] = Entry{m_end, bytes, value, true};
}

std::optional<uint8_t> SpillFile::Uniform(uint64_t record) const {
    if (record >= m_entries.size() || !m_entries[record].written || m_entries[record].uniform < 0) return std::nullopt;
    return uint8_t(m_entries[record].uniform);
}

bool SpillFile::Read(uint64_t record, uint8_t* data, uint64_t bytes) const {
    if (record >= m_entries.size() || !m_entries[record].written || m_entries[record].bytes != bytes) return false;
    const Entry& e = m_entries[record];
    if (e.uniform >= 0) {
        std::memset(data, e.uniform, bytes);
        return true;
    }
    for (uint64_t done = 0; done < bytes;) {
        const ssize_t n = ::pread(m_fd, data + done, bytes - done, off_t(e.offset + done));
        if (n < 0 && errno == EINTR) continue;
        // Zero means the file ended early; going on would loop forever.
        if (n <= 0) return false;
        done += uint64_t(n);
    }
    return true;
}

}  // namespace nv
