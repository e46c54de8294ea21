#pragma once

#include <QImage>

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace nv {

// One tile of one level of one page of one opened file.
struct TileKey {
    uint64_t source = 0;  // the opened file; never reused within the process
    int page = 0;
    int level = 0;
    int tx = 0;
    int ty = 0;
    bool operator==(const TileKey&) const = default;
};

struct TileKeyHash {
    size_t operator()(const TileKey& k) const noexcept;
};

using TilePtr = std::shared_ptr<const QImage>;

// The decoded tiles of every page of every open file, within one memory budget: when a
// new tile would pass it, the least recently used tiles go. Tiles are immutable and shared;
// one that is being drawn stays alive until the drawing lets go of it. Thread-safe.
class TileCache {
public:
    static constexpr qint64 kDefaultBudget = qint64(256) << 20;

    explicit TileCache(qint64 budgetBytes = kDefaultBudget);
    TileCache(const TileCache&) = delete;
    TileCache& operator=(const TileCache&) = delete;

    // The process's cache, shared by every view.
    static TileCache& Shared();

    // The tile, marked as just used; null when it is not held.
    TilePtr Find(const TileKey& key);
    bool Contains(const TileKey& key) const;
    // Holds the tile (replacing one of the same key) and returns it shared.
    TilePtr Insert(const TileKey& key, QImage tile);
    // Lets go of every tile of one opened file.
    void DropSource(uint64_t source);

    qint64 Budget() const;
    void SetBudget(qint64 bytes);
    // Bytes of the tiles held now, and the most ever held at once.
    qint64 UsedBytes() const;
    qint64 PeakBytes() const;
    void ResetPeak();

private:
    struct Entry {
        TileKey key;
        TilePtr tile;
        qint64 bytes;
    };
    void EvictLocked();

    mutable std::mutex m_mutex;
    qint64 m_budget;
    qint64 m_used = 0;
    qint64 m_peak = 0;
    std::list<Entry> m_lru;  // most recently used first
    std::unordered_map<TileKey, std::list<Entry>::iterator, TileKeyHash> m_index;
};

}  // namespace nv
