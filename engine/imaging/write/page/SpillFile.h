#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace nv {

// Numbered records of bytes kept on disk while a page too large for memory is turned. The
// file has no name (it is unlinked at once, or never linked), so nothing is left behind
// whatever ends the process, and nobody else can open it. A record whose bytes are all the
// same (a blank stretch of a page) is kept as that one byte.
class SpillFile {
public:
    // In folder; null and *error when no file can be made there.
    static std::unique_ptr<SpillFile> Create(const QString& folder, QString* error);
    ~SpillFile();
    SpillFile(const SpillFile&) = delete;
    SpillFile& operator=(const SpillFile&) = delete;

    bool Write(uint64_t record, const uint8_t* data, uint64_t bytes);
    // A record of `bytes` bytes all `value`, without the bytes.
    void WriteUniform(uint64_t record, uint64_t bytes, uint8_t value);
    // The one byte value of a record all of one value.
    std::optional<uint8_t> Uniform(uint64_t record) const;
    // Exactly the bytes written as that record; false for a record never written.
    bool Read(uint64_t record, uint8_t* data, uint64_t bytes) const;
    uint64_t BytesOnDisk() const { return m_end; }

private:
    explicit SpillFile(int fd) : m_fd(fd) {}
    struct Entry {
        uint64_t offset = 0, bytes = 0;
        int uniform = -1;  // the one byte value of a uniform record
        bool written = false;
    };
    int m_fd;
    uint64_t m_end = 0;
    std::vector<Entry> m_entries;
};

}  // namespace nv
