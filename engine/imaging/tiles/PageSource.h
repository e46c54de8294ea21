#pragma once

#include "Page.h"
#include "TiledPages.h"

#include <QImage>

#include <memory>
#include <mutex>
#include <stop_token>
#include <utility>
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

}  // namespace nv
