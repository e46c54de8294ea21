/*
 * Keeps decoded tiles in a list ordered by last use, with a hash index from key to list node, so
 * that lookup and eviction need no search. Insert and SetBudget drop tiles from the back until the
 * byte total fits the budget or one tile is left. One mutex guards list, index and counters
 * together; EvictLocked relies on its caller holding it.
 */
#include "TileCache.h"

#include <algorithm>

namespace nv {

size_t TileKeyHash::operator()(const TileKey& k) const noexcept {
    uint64_t h = k.source * 0x9E3779B97F4A7C15ull;
    for (const uint64_t v :
         {uint64_t(uint32_t(k.page)), uint64_t(uint32_t(k.level)), uint64_t(uint32_t(k.tx)), uint64_t(uint32_t(k.ty))})
        h = (h ^ v) * 0x100000001B3ull + (h >> 29);
    return size_t(h);
}

TileCache::TileCache(qint64 budgetBytes) : m_budget(std::max<qint64>(0, budgetBytes)) {}

TileCache& TileCache::Shared() {
    static TileCache cache;
    return cache;
}

TilePtr TileCache::Find(const TileKey& key) {
    std::lock_guard lock(m_mutex);
    const auto it = m_index.find(key);
    if (it == m_index.end()) return nullptr;
    // Splicing relinks the node without copying it, so the iterator kept in m_index stays valid.
    m_lru.splice(m_lru.begin(), m_lru, it->second);
    return it->second->tile;
}

bool TileCache::Contains(const TileKey& key) const {
    std::lock_guard lock(m_mutex);
    return m_index.count(key) != 0;
}

TilePtr TileCache::Insert(const TileKey& key, QImage tile) {
    auto shared = std::make_shared<const QImage>(std::move(tile));
    const qint64 bytes = shared->sizeInBytes();
    std::lock_guard lock(m_mutex);
    if (const auto it = m_index.find(key); it != m_index.end()) {
        m_used -= it->second->bytes;
        m_lru.erase(it->second);
        m_index.erase(it);
    }
    m_lru.push_front({key, shared, bytes});
    m_index.emplace(key, m_lru.begin());
    m_used += bytes;
    EvictLocked();
    // Taken after eviction: with a budget of 100, inserting tiles of 60 and then 50 bytes passes
    // through 110, but the peak stays 60.
    m_peak = std::max(m_peak, m_used);
    return shared;
}

void TileCache::EvictLocked() {
    // The newest tile stays even when it alone passes the budget: it is about to be drawn.
    while (m_used > m_budget && m_lru.size() > 1) {
        const Entry& last = m_lru.back();
        m_used -= last.bytes;
        // The key lives in the list node, so the index entry must go first.
        m_index.erase(last.key);
        m_lru.pop_back();
    }
}

void TileCache::DropSource(uint64_t source) {
    std::lock_guard lock(m_mutex);
    // The index hashes whole keys, so finding one source's tiles takes a walk over the list.
    for (auto it = m_lru.begin(); it != m_lru.end();) {
        if (it->key.source == source) {
            m_used -= it->bytes;
            m_index.erase(it->key);
            it = m_lru.erase(it);
        } else {
            ++it;
        }
    }
}

qint64 TileCache::Budget() const {
    std::lock_guard lock(m_mutex);
    return m_budget;
}

void TileCache::SetBudget(qint64 bytes) {
    std::lock_guard lock(m_mutex);
    m_budget = std::max<qint64>(0, bytes);
    EvictLocked();
}

qint64 TileCache::UsedBytes() const {
    std::lock_guard lock(m_mutex);
    return m_used;
}

qint64 TileCache::PeakBytes() const {
    std::lock_guard lock(m_mutex);
    return m_peak;
}

void TileCache::ResetPeak() {
    std::lock_guard lock(m_mutex);
    m_peak = m_used;
}

}  // namespace nv
