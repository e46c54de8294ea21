#include "PageSource.h"

#include "TileCache.h"

#include <algorithm>

namespace nv {

std::shared_ptr<const Page> PageSource::cachedPage(int index) const {
    std::lock_guard lock(m_cacheMutex);
    const auto it =
        std::find_if(m_cache.begin(), m_cache.end(), [index](const auto& entry) { return entry.first == index; });
    return it == m_cache.end() ? nullptr : it->second;
}

std::shared_ptr<const Page> PageSource::page(int index, std::stop_token stop) {
    if (index < 0 || index >= pageCount() || tiled()) return nullptr;
    if (auto hit = cachedPage(index)) return hit;
    // One decode at a time: a second thread asking for the same page waits for the first
    // and then finds it in the cache instead of decoding it again.
    std::lock_guard decodeLock(m_decodeMutex);
    if (auto hit = cachedPage(index)) return hit;
    QImage pixels = decode(index, stop);
    if (pixels.isNull()) return nullptr;
    auto decoded = std::make_shared<const Page>(std::move(pixels));
    std::lock_guard lock(m_cacheMutex);
    m_cache.emplace_back(index, decoded);
    // Held within the tile budget too; the page just decoded stays, it is about to be drawn.
    const auto bytes = [this] {
        qint64 sum = 0;
        for (const auto& entry : m_cache) sum += entry.second->pixels().sizeInBytes();
        return sum;
    };
    while (m_cache.size() > 1 && (m_cache.size() > kCachedPages || bytes() > TileCache::Shared().Budget()))
        m_cache.erase(m_cache.begin());
    return decoded;
}

}  // namespace nv
