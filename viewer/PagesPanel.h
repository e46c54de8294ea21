#pragma once

#include <QListView>

class CNorvaleViewerView;

namespace nv {

class PageThumbnails;

// The pages of the shown file as a column of small pictures beside the view: the shown page
// highlighted and kept in sight, a click shows a page. Pictures are made for the rows in
// sight only, and nothing at all while the panel is hidden.
class PagesPanel : public QListView {
    Q_OBJECT
public:
    explicit PagesPanel(CNorvaleViewerView* view, QWidget* parent = nullptr);

    PageThumbnails* Thumbnails() const { return m_pThumbnails; }
    // The rows in sight, first and last; (0, -1) when none.
    std::pair<int, int> RowsInSight() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Takes up the view's shown file, page and angles.
    void Follow();
    // Asks, at the next turn of the event loop, for the pictures of the rows in sight.
    void WantInSight();

    CNorvaleViewerView* m_pView;
    PageThumbnails* m_pThumbnails;
    bool m_bWantPosted = false;
};

}  // namespace nv
