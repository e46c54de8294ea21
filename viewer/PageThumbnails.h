#pragma once

#include "DecodePool.h"
#include "Image.h"

#include <QAbstractListModel>
#include <QImage>
#include <QPixmap>
#include <QSize>

#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

namespace nv {

// The pages of one file as small pictures, made on the decode pool when asked for, from the
// coarsest level of each page that gives the picture's size. One row per page; a row's
// picture is a blank until it arrives, a plain stand-in when its page cannot be decoded,
// and shows the page turned by its angle. Only the most recently used pictures are kept.
class PageThumbnails : public QAbstractListModel {
    Q_OBJECT
public:
    explicit PageThumbnails(QObject* parent = nullptr, DecodePool& pool = DecodePool::Shared());
    ~PageThumbnails() override;

    // The pictures fit a square of this many pixels.
    static constexpr int kSize = 96;
    // At most this many pictures are kept: 600 x 96 x 96 x 4 bytes is about 22 MB.
    static constexpr size_t kKept = 600;

    // Shows the pages of source (none when null) from now on; a source already shown keeps
    // its pictures.
    void SetSource(std::shared_ptr<PageSource> source);
    // The angle each page is shown at.
    void SetAngles(const std::vector<int>& angles);
    // Makes the pictures of these rows that are neither made nor under way, in this order,
    // and drops the making of any other that has not started.
    void Want(const std::vector<int>& rows);

    // Whether the row's picture has arrived (a stand-in counts).
    bool HasPicture(int row) const { return m_pictures.count(row) != 0; }
    // Whether the row's page could not be decoded.
    bool Failed(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // Made on a worker: the page scaled to fit the square, or null when it cannot be
    // decoded (or the stop came).
    static QImage Render(PageSource& source, int page, std::stop_token stop);

private:
    struct Picture {
        QImage image;  // unturned; null when the page cannot be decoded
        mutable QPixmap shown;
        mutable int shownAngle = -1;
    };
    struct Link;
    void Arrived(uint64_t sourceId, int page, QImage image);
    uint64_t SourceId() const;

    DecodePool& m_pool;
    const uint64_t m_client;
    std::shared_ptr<Link> m_link;
    std::shared_ptr<PageSource> m_source;
    int m_count = 0;
    std::vector<int> m_angles;
    std::unordered_map<int, Picture> m_pictures;
    std::list<int> m_used;      // rows of m_pictures, most recently used last
    mutable QPixmap m_pending;  // what a row shows until its picture arrives
    mutable QPixmap m_failed;   // what a row shows when its page cannot be decoded
};

}  // namespace nv
