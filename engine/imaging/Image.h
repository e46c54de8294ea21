#pragma once

#include "Page.h"
#include "TiledPages.h"

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

namespace nv {

// Size and resolution of one page, as it is displayed.
struct PageInfo {
    int width = 0;
    int height = 0;
    float xDpi = 96.0f;
    float yDpi = 96.0f;
};

// Where the pages of one file come from. Shared by the image object and by any thread that
// prepares a page, so that a page being decoded in the background keeps its source alive
// even when the image object is gone. Pages come either whole (files of other formats,
// pages made in memory), decoded on first use and a few kept within the tile budget, or as
// tiles (TIFF).
class PageSource {
public:
    virtual ~PageSource() = default;

    virtual int pageCount() const = 0;
    virtual PageInfo info(int page) const = 0;

    // The page's pixels, decoded on first use (from any thread); null when the page cannot
    // be decoded, the stop was requested, or the source serves tiles.
    std::shared_ptr<const Page> page(int index, std::stop_token stop = {});
    // The source's tiles; null when it serves whole pages.
    virtual TiledPages* tiled() { return nullptr; }

protected:
    virtual QImage decode(int /*page*/, std::stop_token /*stop*/) { return {}; }

private:
    // The page if it is decoded already, without decoding it.
    std::shared_ptr<const Page> cachedPage(int index) const;

    static constexpr size_t kCachedPages = 3;
    mutable std::mutex m_cacheMutex;
    std::mutex m_decodeMutex;
    std::vector<std::pair<int, std::shared_ptr<const Page>>> m_cache;  // most recent last
};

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

private:
    Image(std::shared_ptr<PageSource> source, QString loadError);
    PageInfo activeInfo() const;
    void setLastOk(bool ok) const { m_lastOk.store(ok); }

    std::shared_ptr<PageSource> m_source;  // null when the file could not be read
    const QString m_loadError;
    unsigned m_activeFrame = 0;
    mutable std::atomic<bool> m_lastOk{true};
};

}  // namespace nv
