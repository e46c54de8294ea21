#include "CNorvaleViewerView.h"

#include "AfterFrame.h"
#include "CNorvaleViewerDoc.h"
#include "Commands.h"
#include "FileList.h"
#include "Image.h"
#include "ReadOffThread.h"
#include "RegularFile.h"
#include "WaitCursor.h"

#include <QCoreApplication>
#include <QDir>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>

#include <utility>

CNorvaleViewerView::CNorvaleViewerView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    for (mvScrollBar which : {SB_HORZ, SB_VERT}) {
        auto* widget = new QScrollBar(which == SB_HORZ ? Qt::Horizontal : Qt::Vertical, this);
        widget->hide();
        bar(which).widget = widget;
        // Every request of the bar goes to the engine, which decides where the thumb stands.
        widget->installEventFilter(this);
        connect(widget, &QAbstractSlider::actionTriggered, this,
                [this, which](int action) { OnBarAction(which, action); });
        connect(widget, &QAbstractSlider::valueChanged, this, [this, which](int value) { OnBarValue(which, value); });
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
    m_files = {};
}

// ---- Document and commands ------------------------------------------------------------

void CNorvaleViewerView::OnInitialUpdate() {
    update();
    CommitRotation(false);
    m_pImage.reset();
    m_pImage = std::make_unique<mvImage>(this);
    const QString path = m_pDocument ? m_pDocument->GetPathName() : QString();
    if (path.isEmpty()) return;
    // The document told the user already when the file cannot be read.
    if (!nv::WhyNotReadable(path).isEmpty()) return;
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
    case ID_ROTATE_LEFT:
        if (IsReady()) {
            if (id == ID_ROTATE_RIGHT) m_pImage->RotateRight();
            else m_pImage->RotateLeft();
        }
        // The status shows the page as it now stands; UpdateTitle tells the listeners.
        if (!IsReady() || !UpdateTitle()) emit ShownChanged();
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
    case ID_IMAGE_FIRST: Step(nv::FileList::Step::First); return true;
    case ID_IMAGE_LAST: Step(nv::FileList::Step::Last); return true;
    case ID_IMAGE_NEXT: Step(nv::FileList::Step::Next); return true;
    case ID_IMAGE_PREVIOUS: Step(nv::FileList::Step::Previous); return true;
    case ID_PAGE_PREVIOUS:
    case ID_PAGE_NEXT:
    case ID_PAGE_FIRST:
    case ID_PAGE_LAST: PageStep(id); return true;
    case ID_PAGE_GOTO: OnGoToPage(); return true;
    case ID_EDIT_COPY: OnEditCopy(); return true;
    case ID_FILE_SAVEPAGES: OnSavePages(); return true;
    default: return false;
    }
}

bool CNorvaleViewerView::LoadImageFile(const QString& path, bool rebuild) {
    TryLoad(path, rebuild, nullptr);
    return true;
}

bool CNorvaleViewerView::TryLoad(const QString& path, bool rebuild, QString* failure) {
    // Not for a file read and drawn ahead: it is shown at once, and setting the busy cursor
    // (loading it, the first time) would take longer than showing it.
    std::optional<nv::WaitCursor> wait;
    if (rebuild) {
        wait.emplace();
        CommitRotation(false);
        BuildFileList(path);
    }
    // Taken before reading, so that a change made while the file is read counts as a change.
    m_loadedStamp = nv::FileStamp::Of(path);
    m_bTurnsLostTold = false;
    // A pipe or a device would hold the window until something writes to it, if ever.
    QString reason = nv::WhyNotReadable(path);
    if (!reason.isEmpty()) {
        m_pImage->ReleaseImage();
    } else if (std::unique_ptr<nv::Image> prepared = TakePreparedFile(path)) {
        if (!prepared->Tiled() && !wait) wait.emplace();  // its page is decoded when first drawn
        m_pImage->Load(std::move(prepared), path);
    } else {
        if (!wait) wait.emplace();
        // Nothing is shown while the file is read: the window may paint meanwhile.
        m_pImage->ReleaseImage();
        m_bReading = true;
        nv::ReadResult read = nv::ReadOffThread(
            [path] { return nv::Image::FromFile(path); },
            [this, &path] {
                if (m_pFrame)
                    m_pFrame->SetStatusText(QStringLiteral("Reading %1 ...").arg(QDir::toNativeSeparators(path)));
            });
        m_bReading = false;
        m_pImage->Load(std::move(read.image), path);
        if (read.outOfMemory) ShowMessage(QStringLiteral("Image load failed !"), {}, mvMessageIcon::None);
        if (read.timedOut)
            reason = QStringLiteral("Cannot read the file \"%1\".\nIt did not answer within a minute.")
                         .arg(QDir::toNativeSeparators(path));
    }
    WatchShownFile();
    if (reason.isEmpty() && !IsReady()) reason = QStringLiteral("Could not load the image file.");
    if (reason.isEmpty()) {
        m_pImage->FitToWindow();
        UpdateTitle();
        PrepareNextWhenListed();
        return true;
    }
    // The previous file's name and size would claim it is still the one shown.
    ShowUnloaded(path, QStringLiteral("Could not load the image file."));
    if (failure) *failure = reason;
    else Dialogs().ShowMessage(window(), reason, {}, QMessageBox::Warning);
    return false;
}

void CNorvaleViewerView::ShowUnloaded(const QString& path, const QString& status) {
    const QString app = QCoreApplication::applicationName();
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    window()->setWindowTitle(name.isEmpty() ? app : name + QStringLiteral(" - ") + app);
    if (m_pFrame) m_pFrame->SetStatusText(status);
    emit ShownChanged();
}

void CNorvaleViewerView::PrepareNextWhenListed() {
    // Preparing the next file needs the folder's list; the first picture does not wait for it.
    if (m_files.IsListed()) {
        PrepareNextFile();
        return;
    }
    constexpr int kListingPollMs = 50;
    QTimer::singleShot(kListingPollMs, this, [this, shown = m_files.CurrentFile()] {
        if (IsReady() && m_files.CurrentFile() == shown) PrepareNextWhenListed();
    });
}

bool CNorvaleViewerView::UpdateTitle() {
    if (!m_files.HasCurrent()) return false;
    const QString entry = m_files.CurrentFile();
    const QString name = entry.mid(entry.lastIndexOf(QLatin1Char('/')) + 1);
    window()->setWindowTitle(name + QStringLiteral(" - ") + QCoreApplication::applicationName());
    if (m_pFrame) m_pFrame->SetStatusText(ImageStatus());
    emit ShownChanged();
    return true;
}

QString CNorvaleViewerView::ImageStatus() const {
    int width = 0;
    int height = 0;
    int page = 0;
    unsigned pages = 0;
    if (m_pImage) {
        m_pImage->GetNaturalSize(width, height);
        // The size as the page stands on the screen: a quarter turn swaps its sides.
        if (m_pImage->Rotation() % 180 != 0) std::swap(width, height);
        page = m_pImage->CurrentPage();
        pages = m_pImage->PageCount();
    }
    return QString::asprintf("Tagged Image File Format (%d x %d)  Pages %d/%u", width, height, page + 1, pages);
}

void CNorvaleViewerView::BuildFileList(const QString& path) { m_files = nv::FileList::ForFile(path); }

void CNorvaleViewerView::GoToFile(int index) {
    CommitRotation(false);
    if (!m_pImage) return;
    if (!m_files.MoveTo(index)) {
        // The last file of the folder was deleted: nothing is shown, nothing named.
        if (!IsReady()) ShowUnloaded({}, {});
        return;
    }
    LoadImageFile(m_files.CurrentFile(), false);
}

void CNorvaleViewerView::PageStep(int id) {
    if (!IsReady()) return;
    const int current = m_pImage->CurrentPage();
    const int last = int(m_pImage->PageCount()) - 1;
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

// The engine works in the screen's own pixels; the widget's geometry is in Qt's logical
// pixels, which a scaled screen maps to several device pixels each.
qreal CNorvaleViewerView::Ratio() const { return devicePixelRatioF(); }

int CNorvaleViewerView::BarThickness() const { return style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this); }

bool CNorvaleViewerView::GetClientRect(mvRect* rc) const {
    const qreal ratio = Ratio();
    const int thickness = qRound(BarThickness() * ratio);
    rc->left = 0;
    rc->top = 0;
    rc->right = std::max(0, qRound(width() * ratio) - (bar(SB_VERT).shown ? thickness : 0));
    rc->bottom = std::max(0, qRound(height() * ratio) - (bar(SB_HORZ).shown ? thickness : 0));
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
    Bar& horizontal = bar(SB_HORZ);
    Bar& vertical = bar(SB_VERT);
    const int right = std::max(0, width() - (vertical.shown ? thickness : 0));
    const int bottom = std::max(0, height() - (horizontal.shown ? thickness : 0));
    horizontal.widget->setGeometry(0, bottom, right, thickness);
    vertical.widget->setGeometry(right, 0, thickness, bottom);
    horizontal.widget->setVisible(horizontal.shown);
    vertical.widget->setVisible(vertical.shown);
}

QPaintDevice* CNorvaleViewerView::Surface() {
    if (m_bDrawWhenShown) return nullptr;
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
    // A draw made by the paint handler is shown by that same paint; asking for another
    // would draw again, and again, for as long as the window is open.
    if (m_bPainting) return;
    update();
    // Shown as soon as the call that drew it returns, not when Qt's repaint timer next fires
    // (5 ms later: most of a page change). Several draws in one call are shown once.
    if (m_bShowPosted) return;
    m_bShowPosted = true;
    PostTask([this] {
        m_bShowPosted = false;
        if (m_bSurfaceFresh && isVisible()) repaint();
    });
}

void CNorvaleViewerView::SurfaceRegionDrawn(const QRect& region) {
    m_bSurfaceFresh = true;
    const qreal ratio = Ratio();
    update(QRectF(region.x() / ratio, region.y() / ratio, region.width() / ratio, region.height() / ratio)
               .toAlignedRect());
}

bool CNorvaleViewerView::AdoptSurface(const QImage& drawn) {
    // Shared, not copied: the first draw on it afterwards copies it if need be.
    if (m_bDrawWhenShown || drawn.size() != m_surface.size() || drawn.format() != m_surface.format()) return false;
    m_surface = drawn;
    return true;
}

void CNorvaleViewerView::PostTask(std::function<void()> task) {
    QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
}

void CNorvaleViewerView::PostWhenShown(std::function<void()> task) {
    // Asked for while the paint handler draws, that paint is the one that shows it.
    new nv::AfterFrame(this, !m_bPainting, std::move(task));
}

void CNorvaleViewerView::ShowMessage(const QString& text, const QString& caption, mvMessageIcon icon) {
    const QMessageBox::Icon boxIcon = icon == mvMessageIcon::Warning ? QMessageBox::Warning
                                      : icon == mvMessageIcon::Error ? QMessageBox::Critical
                                                                     : QMessageBox::NoIcon;
    Dialogs().ShowMessage(nullptr, text, caption, boxIcon);
}

// ---- Painting ---------------------------------------------------------------------------

void CNorvaleViewerView::paintEvent(QPaintEvent*) {
    m_bDrawWhenShown = false;
    FollowScale();
    QPainter painter(this);
    if (!IsReady()) {
        painter.fillRect(rect(), palette().window());
        return;
    }
    // The engine paints the whole client area itself, picture and white surround; a paint
    // that arrives while it lays out is skipped, since that layout draws at its end.
    if (!m_bSurfaceFresh) {
        m_bPainting = true;
        m_pImage->Paint();
        m_bPainting = false;
    }
    m_bSurfaceFresh = false;
    // The surface has the client area's device pixels: laid over it one to one, nothing is
    // resampled on a scaled screen.
    painter.drawImage(QRectF(QPointF(0, 0), QSizeF(m_surface.size()) / Ratio()), m_surface);
    if (bar(SB_HORZ).shown && bar(SB_VERT).shown) {
        const int thickness = BarThickness();
        painter.fillRect(width() - thickness, height() - thickness, thickness, thickness, palette().window());
    }
}

void CNorvaleViewerView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_layoutRatio = Ratio();
    PlaceBars();
    if (IsReady()) m_pImage->Relayout();
    // What was read ahead for the view's old size is read again for the new one.
    if (IsReady() && m_pNextFile && m_files.IsListed()) PrepareNextFile();
}

bool CNorvaleViewerView::event(QEvent* event) {
    // Moved to a screen of another scale, the window keeps its logical size but not its
    // device pixels: the picture is laid out again for them.
    if (event->type() == QEvent::ScreenChangeInternal) FollowScale();
    if (event->type() == QEvent::NativeGesture) {
        OnNativeGesture(static_cast<const QNativeGestureEvent&>(*event));
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

void CNorvaleViewerView::FollowScale() {
    if (qFuzzyCompare(m_layoutRatio, Ratio())) return;
    m_layoutRatio = Ratio();
    PlaceBars();
    if (IsReady()) m_pImage->Relayout();
    update();
}
