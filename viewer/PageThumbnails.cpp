#include "PageThumbnails.h"

#include "Graphics.h"
#include "TileFeed.h"

#include <QMetaObject>
#include <QPainter>
#include <QPointer>
#include <QTransform>

#include <algorithm>
#include <mutex>

namespace nv {

namespace {

// Keys of thumbnail jobs: no level of a tile pyramid is negative, so they never meet the
// keys of the tiles a view asks for.
constexpr int kThumbnailLevel = -1;

QPixmap StandIn(QSize size, bool failed) {
    QPixmap pixmap(size);
    pixmap.fill(failed ? QColor(0xd0, 0xd0, 0xd0) : QColor(0xf4, 0xf4, 0xf4));
    QPainter painter(&pixmap);
    painter.setPen(QColor(0x90, 0x90, 0x90));
    painter.drawRect(QRect(QPoint(0, 0), size - QSize(1, 1)));
    if (failed) {
        painter.drawLine(0, 0, size.width() - 1, size.height() - 1);
        painter.drawLine(size.width() - 1, 0, 0, size.height() - 1);
    }
    return pixmap;
}

}  // namespace

// Between the jobs on the workers and the model, which may go before the jobs end.
struct PageThumbnails::Link {
    std::mutex mutex;
    QPointer<PageThumbnails> model;  // read under the mutex only; cleared by the model's end
    void Post(uint64_t sourceId, int page, QImage image) {
        std::lock_guard lock(mutex);
        if (!model) return;
        QMetaObject::invokeMethod(
            model.data(),
            [model = model, sourceId, page, image = std::move(image)]() mutable {
                if (model) model->Arrived(sourceId, page, std::move(image));
            },
            Qt::QueuedConnection);
    }
};

PageThumbnails::PageThumbnails(QObject* parent, DecodePool& pool)
    : QAbstractListModel(parent), m_pool(pool), m_client(pool.NewClient()), m_link(std::make_shared<Link>()) {
    m_link->model = this;
}

PageThumbnails::~PageThumbnails() {
    {
        std::lock_guard lock(m_link->mutex);
        m_link->model = nullptr;
    }
    m_pool.Cancel(m_client);
}

uint64_t PageThumbnails::SourceId() const {
    if (!m_source) return 0;
    if (TiledPages* tiled = m_source->tiled()) return tiled->Id();
    return uint64_t(reinterpret_cast<uintptr_t>(m_source.get()));
}

void PageThumbnails::SetSource(std::shared_ptr<PageSource> source) {
    if (source == m_source) return;
    m_pool.Cancel(m_client);
    beginResetModel();
    m_source = std::move(source);
    m_count = m_source ? std::max(0, m_source->pageCount()) : 0;
    m_pictures.clear();
    m_used.clear();
    m_angles.assign(size_t(m_count), 0);
    endResetModel();
}

void PageThumbnails::SetAngles(const std::vector<int>& angles) {
    for (int row = 0; row < m_count && size_t(row) < angles.size(); ++row) {
        if (m_angles[size_t(row)] == angles[size_t(row)]) continue;
        m_angles[size_t(row)] = angles[size_t(row)];
        emit dataChanged(index(row), index(row), {Qt::DecorationRole});
    }
}

void PageThumbnails::Want(const std::vector<int>& rows) {
    if (!m_source || !m_pool.Available()) return;
    std::vector<DecodeJob> jobs;
    const uint64_t sourceId = SourceId();
    for (const int row : rows) {
        if (row < 0 || row >= m_count || HasPicture(row)) continue;
        DecodeJob job;
        job.key = JobKey{sourceId, row, kThumbnailLevel, 0, 0, 1, 1, 0};
        // The job holds the source, never the model: a file left meanwhile stays readable
        // until the job ends, and what it makes then is dropped.
        job.run = [source = m_source, link = m_link, sourceId, row](std::stop_token stop) {
            QImage image = Render(*source, row, stop);
            if (stop.stop_requested()) return;
            link->Post(sourceId, row, std::move(image));
        };
        jobs.push_back(std::move(job));
    }
    // After what the views show: a thumbnail never holds up the picture.
    m_pool.Want(m_client, DecodePool::kPrepared, std::move(jobs));
}

QImage PageThumbnails::Render(PageSource& source, int page, std::stop_token stop) {
    const PageInfo info = source.info(page);
    if (info.width <= 0 || info.height <= 0) return {};
    const QSize size = QSize(info.width, info.height).scaled(kSize, kSize, Qt::KeepAspectRatio).expandedTo({1, 1});
    QImage image(size, QImage::Format_RGB32);
    if (image.isNull()) return {};
    image.fill(Qt::white);
    const QRect area(QPoint(0, 0), size);
    Graphics graphics(&image);
    if (TiledPages* tiles = source.tiled()) {
        // The level the small size asks for: the coarsest that still fills it.
        const TileNeeds needs = graphics.NeededTiles(*tiles, page, area);
        TileFeed::DecodeNow(*tiles, page, needs.level, needs.missing, stop);
        if (stop.stop_requested()) return {};
        if (!graphics.DrawTiles(*tiles, page, area).missing.empty()) return {};
    } else {
        const auto pixels = source.page(page, stop);
        if (!pixels) return {};
        graphics.DrawImageRectI(*pixels, area);
    }
    graphics.Flush();
    return image;
}

void PageThumbnails::Arrived(uint64_t sourceId, int page, QImage image) {
    if (sourceId != SourceId() || page < 0 || page >= m_count) return;
    m_pictures[page] = Picture{std::move(image), {}, -1};
    m_used.push_back(page);
    while (m_pictures.size() > kKept && !m_used.empty()) {
        const int oldest = m_used.front();
        m_used.pop_front();
        // A row used again since is further back in the list too; only its last use counts.
        if (std::find(m_used.begin(), m_used.end(), oldest) == m_used.end()) m_pictures.erase(oldest);
    }
    emit dataChanged(index(page), index(page), {Qt::DecorationRole});
}

bool PageThumbnails::Failed(int row) const {
    const auto it = m_pictures.find(row);
    return it != m_pictures.end() && it->second.image.isNull();
}

int PageThumbnails::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_count; }

QVariant PageThumbnails::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_count) return {};
    const int row = index.row();
    if (role == Qt::DisplayRole) return QString::number(row + 1);
    if (role == Qt::ToolTipRole) return QStringLiteral("Page %1").arg(row + 1);
    if (role == Qt::SizeHintRole) return QSize(kSize + 16, kSize + 28);
    if (role != Qt::DecorationRole) return {};
    const auto it = m_pictures.find(row);
    const bool failed = it != m_pictures.end() && it->second.image.isNull();
    if (it == m_pictures.end() || failed) {
        QPixmap& standIn = failed ? m_failed : m_pending;
        if (standIn.isNull()) standIn = StandIn(QSize(kSize * 3 / 4, kSize), failed);
        return standIn;
    }
    const Picture& picture = it->second;
    const int angle = m_angles[size_t(row)];
    if (picture.shownAngle != angle) {
        picture.shown =
            QPixmap::fromImage(angle ? picture.image.transformed(QTransform().rotate(angle)) : picture.image);
        picture.shownAngle = angle;
    }
    return picture.shown;
}

}  // namespace nv
