#include "CNorvaleViewerView.h"

#include "CNorvaleViewerDoc.h"
#include "Commands.h"
#include "FileList.h"
#include "MessageBox.h"
#include "WaitCursor.h"

#include <QCoreApplication>
#include <QFile>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>

CNorvaleViewerView::CNorvaleViewerView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    for (mvScrollBar which : {SB_HORZ, SB_VERT}) {
        auto* widget = new QScrollBar(which == SB_HORZ ? Qt::Horizontal : Qt::Vertical, this);
        widget->hide();
        bar(which).widget = widget;
        // The bar's requests go to the engine, which decides where the thumb stands.
        connect(widget, &QAbstractSlider::actionTriggered, this, [this, which](int action) {
            const int code = ScrollCode(action);
            if (code >= 0) OnScroll(which, unsigned(code), 0);
        });
        connect(widget, &QAbstractSlider::sliderMoved, this,
                [this, which](int position) { OnScroll(which, mvImage::SB_THUMBTRACK, position); });
        connect(widget, &QAbstractSlider::sliderReleased, this, [this, which] {
            OnScroll(which, mvImage::SB_THUMBPOSITION, bar(which).pos);
            OnScroll(which, mvImage::SB_ENDSCROLL, 0);
        });
    }
}

CNorvaleViewerView::~CNorvaleViewerView() {
    m_pImage.reset();
    m_arrFiles.clear();
}

// ---- Document and commands ------------------------------------------------------------

void CNorvaleViewerView::OnInitialUpdate() {
    update();
    CommitRotation(false);
    m_pImage.reset();
    m_pImage = std::make_unique<mvImage>(this);
    const QString path = m_pDocument ? m_pDocument->GetPathName() : QString();
    if (path.isEmpty()) return;
    if (QFile file(path); !file.open(QIODevice::ReadOnly)) return;
    LoadImageFile(path, true);
}

bool CNorvaleViewerView::OnCommand(int id) {
    switch (id) {
    case ID_VIEW_FITTOWINDOW:
        if (IsReady()) m_pImage->FitToWindow();
        return true;
    case ID_VIEW_ACTUALSIZE:
        if (IsReady()) m_pImage->ActualSize();
        return true;
    case ID_VIEW_ZOOMIN:
        if (IsReady()) m_pImage->ZoomIn();
        return true;
    case ID_VIEW_ZOOMOUT:
        if (IsReady()) m_pImage->ZoomOut();
        return true;
    case ID_ROTATE_RIGHT:
        if (IsReady()) m_pImage->RotateRight();
        return true;
    case ID_ROTATE_LEFT:
        if (IsReady()) m_pImage->RotateLeft();
        return true;
    case ID_FILE_SAVE:
        if (HasShownFile()) CommitRotation(true);
        return true;
    case ID_FILE_SAVEAS: OnFileSaveAs(); return true;
    case ID_FILE_DELETE: OnFileDelete(); return true;
    case ID_FILE_PROPERTIES: OnFileProperties(); return true;
    case ID_FILE_PRINT: OnFilePrint(); return true;
    case ID_VIEW_FULLSCREEN: OnFullScreen(); return true;
    case ID_VIEW_SLIDESHOW: OnSlideShow(); return true;
    case ID_IMAGE_FIRST: GoToFile(0); return true;
    case ID_IMAGE_LAST: GoToFile(int(m_arrFiles.size()) - 1); return true;
    case ID_IMAGE_NEXT: GoToFile(m_nCurrentFile + 1); return true;
    case ID_IMAGE_PREVIOUS: GoToFile(m_nCurrentFile - 1); return true;
    case ID_PAGE_PREVIOUS:
    case ID_PAGE_NEXT:
    case ID_PAGE_FIRST:
    case ID_PAGE_LAST:
        PageStep(id);
        return true;
    default:
        return false;
    }
}

bool CNorvaleViewerView::LoadImageFile(const QString& path, bool rebuild) {
    const nv::WaitCursor wait;
    if (rebuild) {
        CommitRotation(false);
        BuildFileList(path);
    }
    m_pImage->Load(path);
    if (IsReady()) {
        m_pImage->FitToWindow();
        UpdateTitle();
    } else {
        nv::MessageBox(window(), QStringLiteral("Could not load the image file."), {}, QMessageBox::Warning);
    }
    return true;
}

bool CNorvaleViewerView::UpdateTitle() {
    if (m_nCurrentFile < 0 || m_nCurrentFile >= m_arrFiles.size()) return false;
    const QString& entry = m_arrFiles[m_nCurrentFile];
    const QString name = entry.mid(entry.lastIndexOf(QLatin1Char('/')) + 1);
    window()->setWindowTitle(name + QStringLiteral(" - ") + QCoreApplication::applicationName());
    int width = 0;
    int height = 0;
    int page = 0;
    unsigned pages = 0;
    if (m_pImage) {
        m_pImage->GetNaturalSize(width, height);
        page = m_pImage->m_nCurrentPage;
        pages = m_pImage->m_nPageCount;
    }
    if (m_pFrame)
        m_pFrame->SetStatusText(
            QString::asprintf("Tagged Image File Format (%d x %d)  Pages %d/%u", width, height, page + 1, pages));
    return true;
}

void CNorvaleViewerView::BuildFileList(const QString& path) {
    m_arrFiles.clear();
    m_nCurrentFile = -1;
    if (path.isEmpty()) return;
    m_arrFiles = nv::ListTiffFiles(path.left(path.lastIndexOf(QLatin1Char('/'))));
    m_nCurrentFile = int(m_arrFiles.indexOf(path));
}

void CNorvaleViewerView::GoToFile(int index) {
    CommitRotation(false);
    if (!m_pImage || m_arrFiles.isEmpty()) return;
    m_nCurrentFile = index;
    if (index >= m_arrFiles.size()) m_nCurrentFile = 0;
    else if (index < 0) m_nCurrentFile = int(m_arrFiles.size()) - 1;
    LoadImageFile(m_arrFiles[m_nCurrentFile], false);
}

void CNorvaleViewerView::PageStep(int id) {
    if (!IsReady()) return;
    const int current = m_pImage->m_nCurrentPage;
    const int last = int(m_pImage->m_nPageCount) - 1;
    if (last > 0) {
        // Pages do not wrap; First and Last select their page even when it is shown.
        switch (id) {
        case ID_PAGE_FIRST: m_pImage->SelectPage(0); break;
        case ID_PAGE_LAST: m_pImage->SelectPage(last); break;
        case ID_PAGE_NEXT:
            if (current < last) m_pImage->SelectPage(current + 1);
            break;
        case ID_PAGE_PREVIOUS:
            if (current != 0) m_pImage->SelectPage(current - 1);
            break;
        }
    }
    UpdateTitle();
}

// ---- The engine's window --------------------------------------------------------------

int CNorvaleViewerView::BarThickness() const { return style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this); }

bool CNorvaleViewerView::GetClientRect(mvRect* rc) const {
    const int thickness = BarThickness();
    rc->left = 0;
    rc->top = 0;
    rc->right = std::max(0, width() - (bar(SB_VERT).shown ? thickness : 0));
    rc->bottom = std::max(0, height() - (bar(SB_HORZ).shown ? thickness : 0));
    return true;
}

void CNorvaleViewerView::ApplyBar(mvScrollBar which) {
    Bar& b = bar(which);
    // The thumb runs from min to max - page + 1, as the layout's records expect.
    const int last = std::max(b.min, b.page > 0 ? b.max - b.page + 1 : b.max);
    b.pos = std::clamp(b.pos, b.min, last);
    const QSignalBlocker blocker(b.widget);
    b.widget->setRange(b.min, last);
    b.widget->setPageStep(std::max(1, b.page));
    b.widget->setValue(b.pos);
}

void CNorvaleViewerView::SetScrollInfo(mvScrollBar which, const mvScrollInfo& info, bool) {
    Bar& b = bar(which);
    b.min = info.nMin;
    b.max = info.nMax;
    b.page = int(std::min<unsigned>(info.nPage, unsigned(std::max(0, info.nMax - info.nMin + 1))));
    b.pos = info.nPos;
    ApplyBar(which);
}

void CNorvaleViewerView::SetScrollRange(mvScrollBar which, int min, int max, bool) {
    Bar& b = bar(which);
    b.min = min;
    b.max = max;
    ApplyBar(which);
}

void CNorvaleViewerView::SetScrollPos(mvScrollBar which, int pos, bool) {
    bar(which).pos = pos;
    ApplyBar(which);
}

int CNorvaleViewerView::GetScrollPos(mvScrollBar which) const { return bar(which).pos; }

bool CNorvaleViewerView::IsScrollBarShown(mvScrollBar which) const { return bar(which).shown; }

void CNorvaleViewerView::ShowScrollBar(mvScrollBar which, bool show) {
    if (bar(which).shown == show) return;
    bar(which).shown = show;
    PlaceBars();
}

void CNorvaleViewerView::PlaceBars() {
    const int thickness = BarThickness();
    mvRect client;
    GetClientRect(&client);
    Bar& horizontal = bar(SB_HORZ);
    Bar& vertical = bar(SB_VERT);
    horizontal.widget->setGeometry(0, client.bottom, client.right, thickness);
    vertical.widget->setGeometry(client.right, 0, thickness, client.bottom);
    horizontal.widget->setVisible(horizontal.shown);
    vertical.widget->setVisible(vertical.shown);
}

QPaintDevice* CNorvaleViewerView::Surface() {
    mvRect client;
    GetClientRect(&client);
    const QSize size(client.right, client.bottom);
    if (m_surface.size() != size) {
        m_surface = QImage(size, QImage::Format_RGB32);
        m_surface.fill(Qt::white);
    }
    return m_surface.isNull() ? nullptr : &m_surface;
}

void CNorvaleViewerView::SurfaceDrawn() {
    m_bSurfaceFresh = true;
    update();
}

void CNorvaleViewerView::SurfaceRegionDrawn(const QRect& region) {
    m_bSurfaceFresh = true;
    update(region);
}

void CNorvaleViewerView::PostTask(std::function<void()> task) {
    QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
}

void CNorvaleViewerView::ShowMessage(const QString& text, const QString& caption, mvMessageIcon icon) {
    const QMessageBox::Icon boxIcon = icon == mvMessageIcon::Warning ? QMessageBox::Warning
                                      : icon == mvMessageIcon::Error ? QMessageBox::Critical
                                                                     : QMessageBox::NoIcon;
    nv::MessageBox(nullptr, text, caption, boxIcon);
}

// ---- Events ---------------------------------------------------------------------------

int CNorvaleViewerView::ScrollCode(int action) {
    switch (action) {
    case QAbstractSlider::SliderSingleStepSub: return mvImage::SB_LINEUP;
    case QAbstractSlider::SliderSingleStepAdd: return mvImage::SB_LINEDOWN;
    case QAbstractSlider::SliderPageStepSub: return mvImage::SB_PAGEUP;
    case QAbstractSlider::SliderPageStepAdd: return mvImage::SB_PAGEDOWN;
    case QAbstractSlider::SliderToMinimum: return mvImage::SB_TOP;
    case QAbstractSlider::SliderToMaximum: return mvImage::SB_BOTTOM;
    default: return -1;  // thumb moves arrive through sliderMoved
    }
}

void CNorvaleViewerView::OnScroll(mvScrollBar which, unsigned code, int position) {
    if (IsReady()) {
        if (which == SB_VERT) m_pImage->ScrollVert(code, position, true);
        else m_pImage->ScrollHorz(code, position);
    }
    // Whatever the engine did, the bar shows the position it keeps.
    ApplyBar(which);
}

void CNorvaleViewerView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) m_ptDragAnchor = event->position().toPoint();
    QWidget::mousePressEvent(event);
}

void CNorvaleViewerView::mouseMoveEvent(QMouseEvent* event) {
    if (IsReady() && (event->buttons() & Qt::LeftButton)) {
        // The picture follows the mouse: the thumbs move against it, and one move paints once.
        const QPoint cursor = event->position().toPoint();
        const bool vertical = IsScrollBarShown(SB_VERT);
        const bool horizontal = IsScrollBarShown(SB_HORZ);
        if (vertical)
            m_pImage->ScrollVert(mvImage::SB_THUMBTRACK, GetScrollPos(SB_VERT) + m_ptDragAnchor.y() - cursor.y(),
                                 !horizontal);
        if (horizontal)
            m_pImage->ScrollHorz(mvImage::SB_THUMBTRACK, GetScrollPos(SB_HORZ) + m_ptDragAnchor.x() - cursor.x());
        m_ptDragAnchor = cursor;
    }
    QWidget::mouseMoveEvent(event);
}

void CNorvaleViewerView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (!IsReady()) {
        painter.fillRect(rect(), palette().window());
        return;
    }
    // The engine paints the whole client area itself, picture and white surround; a paint
    // that arrives while it lays out is skipped, since that layout draws at its end.
    if (!m_pImage->m_bBusy && !m_bSurfaceFresh) {
        m_pImage->m_bBusy = true;
        m_pImage->Draw(true);
        m_pImage->m_bBusy = false;
    }
    m_bSurfaceFresh = false;
    painter.drawImage(0, 0, m_surface);
    if (bar(SB_HORZ).shown && bar(SB_VERT).shown) {
        const int thickness = BarThickness();
        painter.fillRect(width() - thickness, height() - thickness, thickness, thickness, palette().window());
    }
}

void CNorvaleViewerView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    PlaceBars();
    if (IsReady()) m_pImage->Relayout();
}
