#include "PagesPanel.h"

#include "CNorvaleViewerView.h"
#include "PageThumbnails.h"

#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTimer>

namespace nv {

namespace {

// The page's number under its picture.
class NumberBelow : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        option->decorationPosition = QStyleOptionViewItem::Top;
        option->decorationAlignment = Qt::AlignHCenter | Qt::AlignVCenter;
        option->displayAlignment = Qt::AlignHCenter | Qt::AlignVCenter;
    }
};

}  // namespace

PagesPanel::PagesPanel(CNorvaleViewerView* view, QWidget* parent)
    : QListView(parent), m_pView(view), m_pThumbnails(new PageThumbnails(this)) {
    setObjectName(QStringLiteral("pagesList"));
    setModel(m_pThumbnails);
    setItemDelegate(new NumberBelow(this));
    // Every row is as large as the first: a file of ten thousand pages is laid out at once,
    // without asking any other row for its size.
    setUniformItemSizes(true);
    setIconSize(QSize(PageThumbnails::kSize, PageThumbnails::kSize));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The keys stay with the picture: Page Up and Page Down turn its pages, and the panel
    // follows.
    setFocusPolicy(Qt::NoFocus);
    setMinimumWidth(PageThumbnails::kSize + 16 + style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 2 * frameWidth());
    connect(this, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
        if (index.isValid()) m_pView->ShowPage(index.row());
    });
    connect(view, &CNorvaleViewerView::ShownChanged, this, &PagesPanel::Follow);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &PagesPanel::WantInSight);
    connect(m_pThumbnails, &QAbstractItemModel::modelReset, this, &PagesPanel::WantInSight);
}

void PagesPanel::Follow() {
    if (!isVisible()) return;
    const bool ready = m_pView->IsReady();
    m_pThumbnails->SetSource(ready ? m_pView->Image()->GdiImage()->source() : nullptr);
    if (!ready) return;
    m_pThumbnails->SetAngles(m_pView->PageAngles());
    const QModelIndex shown = m_pThumbnails->index(m_pView->Image()->CurrentPage());
    if (selectionModel()->currentIndex() != shown || !selectionModel()->isSelected(shown)) {
        selectionModel()->setCurrentIndex(shown, QItemSelectionModel::ClearAndSelect);
        scrollTo(shown);
    }
    WantInSight();
}

std::pair<int, int> PagesPanel::RowsInSight() const {
    const int count = m_pThumbnails->rowCount();
    if (count == 0 || !isVisible()) return {0, -1};
    const int x = viewport()->width() / 2;
    const QModelIndex first = indexAt(QPoint(x, 0));
    const QModelIndex last = indexAt(QPoint(x, viewport()->height() - 1));
    // Between two rows (the grid's gap) indexAt finds none: the next row down, the one above.
    const int rowHeight = std::max(1, sizeHintForRow(0));
    const int from = first.isValid() ? first.row() : std::min(count - 1, verticalOffset() / rowHeight);
    const int to =
        last.isValid() ? last.row() : std::min(count - 1, (verticalOffset() + viewport()->height()) / rowHeight);
    return {from, to};
}

void PagesPanel::WantInSight() {
    if (m_bWantPosted) return;
    m_bWantPosted = true;
    // Once the scrolling of this turn of the event loop is done: a drag of the thumb over a
    // thousand pages asks for the last rows it stops at, not for every row it passed.
    QTimer::singleShot(0, this, [this] {
        m_bWantPosted = false;
        const auto [from, to] = RowsInSight();
        std::vector<int> rows;
        for (int row = from; row <= to; ++row) rows.push_back(row);
        m_pThumbnails->Want(rows);
    });
}

void PagesPanel::showEvent(QShowEvent* event) {
    QListView::showEvent(event);
    Follow();
}

void PagesPanel::hideEvent(QHideEvent* event) {
    QListView::hideEvent(event);
    // A hidden panel holds no pictures and asks for none.
    m_pThumbnails->SetSource(nullptr);
}

void PagesPanel::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    WantInSight();
}

}  // namespace nv
