#include "TileFeed.h"

#include <algorithm>
#include <iterator>
#include <mutex>

namespace nv {

// Shared with the jobs, which outlive nothing but themselves: once the feed is gone,
// arrivals go nowhere.
struct TileFeed::Link {
    struct Pending {
        uint64_t source;
        int page, level;
        QRect tiles;
    };
    std::mutex mutex;
    Post post;
    Arrived arrived;
    std::vector<Pending> pending;

    static void Notify(const std::shared_ptr<Link>& link, uint64_t source, int page, int level, const QRect& tiles) {
        std::lock_guard lock(link->mutex);
        if (!link->post) return;
        const bool first = link->pending.empty();
        link->pending.push_back({source, page, level, tiles});
        // One task drains everything that arrives until it runs.
        if (first) link->post([link] { Drain(link); });
    }

    static void Drain(const std::shared_ptr<Link>& link) {
        std::vector<Pending> ready;
        Arrived arrived;
        {
            std::lock_guard lock(link->mutex);
            ready.swap(link->pending);
            arrived = link->arrived;
        }
        if (!arrived) return;
        for (const Pending& p : ready) arrived(p.source, p.page, p.level, p.tiles);
    }
};

TileFeed::TileFeed(Post post, Arrived arrived, DecodePool& pool)
    : m_pool(pool), m_client(pool.NewClient()), m_link(std::make_shared<Link>()) {
    m_link->post = std::move(post);
    m_link->arrived = std::move(arrived);
}

TileFeed::~TileFeed() {
    m_pool.Cancel(m_client);
    std::lock_guard lock(m_link->mutex);
    m_link->post = nullptr;
    m_link->arrived = nullptr;
    m_link->pending.clear();
}

std::vector<DecodeJob> TileFeed::Jobs(TiledPages& pages, int page, int level, const std::vector<QPoint>& tiles,
                                      bool notify) {
    std::vector<DecodeJob> jobs;
    const std::weak_ptr<Link> weak = m_link;
    for (const QPoint& tile : tiles) {
        // Neighbours come with the same job; ask for each job once.
        const bool covered = std::any_of(jobs.begin(), jobs.end(), [&](const DecodeJob& j) {
            return tile.x() >= j.key.tx0 && tile.x() < j.key.tx1 && tile.y() >= j.key.ty0 && tile.y() < j.key.ty1;
        });
        if (covered) continue;
        const uint64_t source = pages.Id();
        TiledPages::Ready ready;
        if (notify)
            ready = [weak, source](int p, int l, const QRect& t) {
                if (const auto link = weak.lock()) Link::Notify(link, source, p, l, t);
            };
        auto made = pages.Jobs(page, level, tile.x(), tile.y(), std::move(ready));
        for (DecodeJob& job : made) jobs.push_back(std::move(job));
    }
    return jobs;
}

bool TileFeed::Show(TiledPages& pages, int page, int level, const std::vector<QPoint>& missing) {
    if (!missing.empty() && !m_pool.Available()) {
        m_pool.Want(m_client, DecodePool::kShown, {});
        DecodeNow(pages, page, level, missing);
        return true;
    }
    // A small page is drawn again as soon as its jobs are done: arrivals would draw it twice.
    const bool small = !missing.empty() && pages.Small(page);
    std::vector<DecodeJob> jobs = Jobs(pages, page, level, missing, !small);
    if (!small) {
        m_pool.Want(m_client, DecodePool::kShown, std::move(jobs));
        return false;
    }
    // A small page is shown whole at once: this thread decodes beside the workers, and what
    // they already decode for it (the page prepared before it was shown) is waited for,
    // not decoded twice.
    std::vector<JobKey> keys;
    keys.reserve(jobs.size());
    for (const DecodeJob& job : jobs) keys.push_back(job.key);
    m_pool.Want(m_client, DecodePool::kShown, std::move(jobs));
    m_pool.Finish(m_client, keys);
    return true;
}

void TileFeed::Prepare(TiledPages& pages, int page, int level, const std::vector<QPoint>& tiles) {
    if (!m_pool.Available()) return;
    // A job decodes its tiles whether they are there or not: a page already prepared (the
    // file read ahead) would be decoded again, on the cores its picture needs.
    std::vector<QPoint> missing;
    std::copy_if(tiles.begin(), tiles.end(), std::back_inserter(missing),
                 [&](QPoint tile) { return !pages.Tile(page, level, tile.x(), tile.y()); });
    m_pool.Want(m_client, DecodePool::kPrepared, Jobs(pages, page, level, missing));
}

void TileFeed::Stop() { m_pool.Cancel(m_client); }

void TileFeed::DecodeNow(TiledPages& pages, int page, int level, const std::vector<QPoint>& tiles,
                         std::stop_token stop) {
    std::vector<JobKey> done;
    for (const QPoint& tile : tiles) {
        if (stop.stop_requested()) return;
        const bool covered = std::any_of(done.begin(), done.end(), [&](const JobKey& k) {
            return tile.x() >= k.tx0 && tile.x() < k.tx1 && tile.y() >= k.ty0 && tile.y() < k.ty1;
        });
        if (covered || pages.Tile(page, level, tile.x(), tile.y())) continue;
        for (DecodeJob& job : pages.Jobs(page, level, tile.x(), tile.y(), nullptr)) {
            job.run(stop);
            done.push_back(job.key);
        }
    }
}

}  // namespace nv
