#pragma once

// Room imaging/tiles/: opened images and their pages served as tiles: the tile cache, the
// decode pool and its feed, and drawing tiled pages.

#include "PageSource.h"
#include "TiledPages.h"

#include <QImage>
#include <QRect>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

namespace nv {

// A decoded image file with its frames (pages) and one active frame, in the manner of a
// platform image object: every query answers for the active frame and records whether it
// succeeded in the last-status field.
class Image {
public:
    // Reads the structure of the file (pages, sizes, resolutions); pixels are decoded when
    // first needed. The object is made also when the file cannot be read; it then has no
    // frames, its last status is a failure and LoadError says why.
    static std::unique_ptr<Image> FromFile(const QString& path);
    // An image over pages that come from elsewhere (memory, a test).
    static std::unique_ptr<Image> FromSource(std::shared_ptr<PageSource> source);

    // Whether the last call on the image succeeded.
    bool LastCallOk() const { return m_lastOk.load(); }
    // Why the file could not be read, in words for the log (what the reader said); empty
    // when it was read.
    const QString& LoadError() const { return m_loadError; }

    unsigned GetFrameCount() const;
    bool SelectActiveFrame(unsigned index);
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

    // A surface drawn before the image was shown, on another thread (the file the user will
    // probably step to next): the first page laid out in picture, the rest of the surface
    // white. Whoever draws the image first may show it instead, once; it is stale after.
    struct DrawnAhead {
        QImage surface;
        QRect picture;
    };
    void KeepDrawnAhead(DrawnAhead drawn) { m_drawnAhead = std::move(drawn); }
    std::optional<DrawnAhead> TakeDrawnAhead() { return std::exchange(m_drawnAhead, std::nullopt); }

private:
    Image(std::shared_ptr<PageSource> source, QString loadError);
    PageInfo activeInfo() const;
    void setLastOk(bool ok) const { m_lastOk.store(ok); }

    std::shared_ptr<PageSource> m_source;  // null when the file could not be read
    const QString m_loadError;
    unsigned m_activeFrame = 0;
    std::optional<DrawnAhead> m_drawnAhead;
    mutable std::atomic<bool> m_lastOk{true};
};

}  // namespace nv
