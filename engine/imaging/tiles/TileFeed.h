#pragma once

#include "TiledPages.h"

#include <QPoint>
#include <QRect>

#include <functional>
#include <memory>
#include <vector>

namespace nv {

// Brings a view the tiles it draws: asks the decode pool for them, the shown page's first,
// then those of the page it prepares, and tells the view on its own thread when they have
// arrived. Asking again replaces what was asked before, so work the view has left behind is
// dropped or stopped; the view drops arrivals for a picture it no longer shows.
class TileFeed {
public:
    // Runs a task on the view's thread; called from any thread.
    using Post = std::function<void(std::function<void()>)>;
    // Told on the view's thread which tiles of a picture arrived.
    using Arrived = std::function<void(uint64_t source, int page, int level, const QRect& tiles)>;

    TileFeed(Post post, Arrived arrived, DecodePool& pool = DecodePool::Shared());
    ~TileFeed();
    TileFeed(const TileFeed&) = delete;
    TileFeed& operator=(const TileFeed&) = delete;

    // Asks for the missing tiles of the shown page, most wanted first. A small page (or any
    // page when the pool has no thread) is decoded on the spot instead: true then, and the
    // caller draws again.
    bool Show(TiledPages& pages, int page, int level, const std::vector<QPoint>& missing);
    // Asks for tiles of a page the view will probably show next, after the shown ones.
    void Prepare(TiledPages& pages, int page, int level, const std::vector<QPoint>& tiles);
    // Drops and stops everything asked for.
    void Stop();

    // Decodes the tiles on the calling thread (with the tiles that come with them).
    static void DecodeNow(TiledPages& pages, int page, int level, const std::vector<QPoint>& tiles,
                          std::stop_token stop = {});

    uint64_t Client() const { return m_client; }

private:
    struct Link;
    // With notify, each job tells the view when its tiles arrive.
    std::vector<DecodeJob> Jobs(TiledPages& pages, int page, int level, const std::vector<QPoint>& tiles,
                                bool notify = true);

    DecodePool& m_pool;
    const uint64_t m_client;
    std::shared_ptr<Link> m_link;
};

}  // namespace nv
