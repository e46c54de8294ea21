#pragma once

#include "DecodePool.h"
#include "FileReplace.h"
#include "Image.h"

#include <QSize>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

namespace nv {

// The file the user will probably step to next, opened on the decode pool, its first page's
// tiles decoded and its picture drawn for the client area as it is now, so that the step
// shows it at once.
// Only one file is prepared at a time; asking for another, or stepping elsewhere, drops
// it. Its tiles are held by the shared tile cache, within its budget like any others; the
// picture is one client area's pixels.
class NextFile {
public:
    explicit NextFile(DecodePool& pool = DecodePool::Shared());
    ~NextFile();
    NextFile(const NextFile&) = delete;
    NextFile& operator=(const NextFile&) = delete;

    // Prepares path for a client area of client device pixels, after what the views show;
    // drops what was prepared or under way for another file or area.
    void Prepare(const QString& path, QSize client);
    // The prepared image of path if it is ready and the file is as it was when it was
    // opened; null otherwise. Either way nothing stays prepared.
    std::unique_ptr<Image> Take(const QString& path);
    // Whether the preparation of path is done (it may have failed: Take then answers null).
    bool Ready(const QString& path) const;
    // The file under way or ready, and the client area it is for; empty when none.
    const QString& Preparing() const { return m_path; }
    QSize Area() const { return m_area; }
    void Drop();

    // Works on a worker: opens path, decodes the tiles its first page shows in client fitted
    // to it and draws that picture ahead. Null when the file cannot be read or the stop came.
    static std::unique_ptr<Image> Open(const QString& path, QSize client, std::stop_token stop);

private:
    struct Slot {
        std::mutex mutex;
        uint64_t generation = 0;
        QString path;
        std::optional<FileStamp> stamp;
        std::unique_ptr<Image> image;
    };
    DecodePool& m_pool;
    const uint64_t m_client;
    std::shared_ptr<Slot> m_slot;
    QString m_path;  // under way or ready
    QSize m_area;
};

}  // namespace nv
