#pragma once

// Room imaging/tiles/: opened images and their pages served as tiles: the tile cache, the
// decode pool and its feed, and drawing tiled pages.

#include "PageSource.h"
#include "TiledPages.h"

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

namespace nv {

// Outcome of the last call on an image object.
enum class Status {
    Ok,
    GenericError,
    InvalidParameter,
    OutOfMemory,
    FileNotFound,
    AccessDenied,
    UnknownImageFormat,
    Aborted,
};

// A decoded image file with its frames (pages) and one active frame, in the manner of a
// platform image object: every query answers for the active frame and records its outcome
// in the last-status field.
class Image {
public:
    // Reads the structure of the file (pages, sizes, resolutions); pixels are decoded when
    // first needed. The object is made also when the file cannot be read; its status then
    // says why and it has no frames.
    static std::unique_ptr<Image> FromFile(const QString& path);
    // An image over pages that come from elsewhere (memory, a test).
    static std::unique_ptr<Image> FromSource(std::shared_ptr<PageSource> source);

    Status GetLastStatus() const { return m_status.load(); }

    unsigned GetFrameCount() const;
    Status SelectActiveFrame(unsigned index);
    unsigned GetActiveFrame() const { return m_activeFrame; }

    unsigned GetWidth() const;
    unsigned GetHeight() const;
    float GetHorizontalResolution() const;
    float GetVerticalResolution() const;

    // The active frame's pixels, decoded if need be; null when they cannot be decoded or
    // the image is tiled.
    std::shared_ptr<const Page> ActivePixels() const;
    // The image's tiles; null when its pages come whole.
    TiledPages* Tiled() const { return m_source ? m_source->tiled() : nullptr; }

    // The source of the pixels, for work on another thread.
    std::shared_ptr<PageSource> source() const { return m_source; }

private:
    Image(std::shared_ptr<PageSource> source, Status status);
    PageInfo activeInfo() const;
    void setStatus(Status status) const { m_status.store(status); }

    std::shared_ptr<PageSource> m_source;  // null when the file could not be read
    unsigned m_activeFrame = 0;
    mutable std::atomic<Status> m_status{Status::Ok};
};

}  // namespace nv
