#include "mvImage.h"

#include "Graphics.h"
#include "MessageLog.h"
#include "PagePreparation.h"
#include "PageWriteBack.h"
#include "TileFeed.h"
#include "TileGrid.h"

#include <QColor>
#include <QDir>
#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <utility>

mvImage::mvImage(mvWindow* view) : m_hView(view) {}

mvImage::~mvImage() = default;

mvImage::State mvImage::Snapshot() const {
    State s;
    s.vScrollShown = m_bVScrollShown;
    s.hScrollShown = m_bHScrollShown;
    s.busy = m_bBusy;
    s.pageCount = m_nPageCount;
    s.currentPage = m_nCurrentPage;
    s.customZoom = m_bCustomZoom;
    s.zoom = m_dZoom;
    s.offsetX = m_nOffsetX;
    s.offsetY = m_nOffsetY;
    s.horz = m_siHorz;
    s.vert = m_siVert;
    s.viewMode = m_nViewMode;
    s.rotation = m_nRotation;
    s.loaded = m_bLoaded;
    s.drawX = m_nDrawX;
    s.drawY = m_nDrawY;
    s.drawWidth = m_nDrawWidth;
    s.drawHeight = m_nDrawHeight;
    s.imageWidth = m_nImageWidth;
    s.imageHeight = m_nImageHeight;
    return s;
}

void mvImage::ShowMessage(const QString& text, const QString& caption, mvMessageIcon icon) const {
    if (m_hView) m_hView->ShowMessage(text, caption, icon);
}

mvImage::Client mvImage::ReadClient() const {
    mvRect rc;  // stays all zeros when the rectangle cannot be read
    if (m_hView) m_hView->GetClientRect(&rc);
    return {rc.right - rc.left, rc.bottom - rc.top};
}

bool mvImage::Load(const QString& path) {
    if (m_pTileFeed) m_pTileFeed->Stop();
    m_pGdiImage.reset();
    std::unique_ptr<nv::Image> image;
    try {
        image = nv::Image::FromFile(path);
    } catch (const std::bad_alloc&) {
        qCDebug(lcImaging).noquote() << path << "not loaded: out of memory";
        m_bLoaded = false;
        ShowMessage(QStringLiteral("Image load failed !"), QString(), mvMessageIcon::None);
        return false;
    }
    return Load(std::move(image), path);
}

bool mvImage::Load(std::unique_ptr<nv::Image> image, const QString& path) {
    if (m_pTileFeed) m_pTileFeed->Stop();
    if (m_pGdiImage && image && m_hView) {
        // Closing the file shown so far and freeing its tiles is done once the new picture
        // is on the screen: it is work the step to it need not wait for.
        m_hView->PostWhenShown([previous = std::shared_ptr<nv::Image>(std::move(m_pGdiImage))] {});
    }
    m_pGdiImage.reset();
    if (!image) return m_bLoaded;
    m_pGdiImage = std::move(image);
    ++m_nLoads;
    const bool decoded = m_pGdiImage->LastCallOk();
    // The user is told in fixed words; the reason is kept for whoever looks into it.
    if (!decoded) qCDebug(lcImaging).noquote() << path << "not loaded:" << m_pGdiImage->LoadError();
    m_nPageCount = m_pGdiImage->GetFrameCount();
    m_nCurrentPage = 0;
    m_arrPageRotation.assign(m_nPageCount, 0);
    m_strPath = path;
    // The next page is prepared once this file's first page is drawn (DrawTiledPage).
    m_bPrerenderAfterDraw = true;
    // Laid out and drawn by the caller once it has chosen the mode: a layout here would use
    // the previous file's zoom and draw the page for nothing, on the way to the screen.
    m_bLoaded = false;
    if (m_nPageCount > 1) SelectPage(0);
    m_bLoaded = decoded;
    m_dZoom = 100.0;
    m_nRotation = 0;
    m_nViewMode = 1;
    m_bCustomZoom = false;
    m_nOffsetY = 0;
    m_nOffsetX = 0;
    // The first page is decoded from now on: at start-up the window is still to be shown and
    // painted, and the workers would wait for that first paint with nothing to do.
    if (m_bLoaded && m_pGdiImage->Tiled() && m_hView && nv::DecodePool::Shared().Available()) PreparePage(0);
    return m_bLoaded;
}

bool mvImage::GetNaturalSize(int& width, int& height) const {
    if (!m_pGdiImage) return false;
    const nv::Extent size =
        mvGeometry::NaturalSize(m_pGdiImage->GetWidth(), m_pGdiImage->GetHeight(),
                                m_pGdiImage->GetHorizontalResolution(), m_pGdiImage->GetVerticalResolution());
    width = int(size.width);
    height = int(size.height);
    return true;
}

bool mvImage::Draw(bool clearBackground) {
    QPaintDevice* surface = m_hView ? m_hView->Surface() : nullptr;
    if (!surface) return true;
    const QRect picture(m_nDrawX + m_nOffsetX, m_nDrawY + m_nOffsetY, m_nDrawWidth, m_nDrawHeight);
    if (clearBackground && ShowDrawnAhead(*surface, picture)) return true;
    nv::Graphics graphics(surface);
    if (!graphics.isActive()) return true;
    if (m_nRotation != 0) graphics.RotateWorldTransform(float(m_nRotation));
    if (clearBackground) graphics.FillOutside(picture, Qt::white);
    if (m_pGdiImage) {
        if (nv::TiledPages* pages = m_pGdiImage->Tiled()) DrawTiledPage(graphics, *pages, picture);
        else if (const auto pixels = m_pGdiImage->ActivePixels()) graphics.DrawImageRectI(*pixels, picture);
    }
    graphics.Flush();
    m_hView->SurfaceDrawn();
    return true;
}

nv::TileFeed& mvImage::Feed() {
    if (!m_pTileFeed) {
        mvWindow* view = m_hView;
        m_pTileFeed =
            std::make_unique<nv::TileFeed>([view](std::function<void()> task) { view->PostTask(std::move(task)); },
                                           [this](uint64_t source, int page, int level, const QRect& tiles) {
                                               OnTilesArrived(source, page, level, tiles);
                                           });
    }
    return *m_pTileFeed;
}

void mvImage::DrawTiledPage(nv::Graphics& graphics, nv::TiledPages& pages, const QRect& picture) {
    const int page = int(m_pGdiImage->GetActiveFrame());
    const nv::TileNeeds needs = graphics.DrawTiles(pages, page, picture);
    // What was asked for at load, for a window the window manager may have sized otherwise
    // since, gives way to what this draw needs.
    if (m_hView && m_bPrerenderAfterDraw) Feed().Prepare(pages, page, needs.level, needs.missing);
    if (m_hView && Feed().Show(pages, page, needs.level, needs.missing)) graphics.DrawTiles(pages, page, picture);
    PrerenderOnceShown();
}

void mvImage::PrerenderOnceShown() {
    if (!std::exchange(m_bPrerenderAfterDraw, false) || !m_hView) return;
    m_hView->PostWhenShown([this, alive = std::weak_ptr(m_pAlive), load = m_nLoads] {
        if (alive.lock() && load == m_nLoads) StartPrerender();
    });
}

bool mvImage::ShowDrawnAhead(QPaintDevice& surface, const QRect& picture) {
    // Whatever happens, a surface drawn ahead is for the first draw only.
    std::optional<nv::Image::DrawnAhead> ahead = m_pGdiImage ? m_pGdiImage->TakeDrawnAhead() : std::nullopt;
    if (!ahead || !m_pGdiImage->Tiled() || m_pGdiImage->GetActiveFrame() != 0 || m_nRotation != 0 ||
        ahead->picture != picture || ahead->surface.size() != QSize(surface.width(), surface.height()))
        return false;
    if (!m_hView->AdoptSurface(ahead->surface)) {
        QPainter painter(&surface);
        if (!painter.isActive()) return false;
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(0, 0, ahead->surface);
    }
    // As after the first draw of a file (DrawTiledPage); its tiles were all there.
    PrerenderOnceShown();
    m_hView->SurfaceDrawn();
    return true;
}

void mvImage::OnTilesArrived(uint64_t source, int page, int level, const QRect& tiles) {
    // Tiles of a picture no longer shown, or arriving while a layout is under way (it
    // draws at its end), are not drawn.
    if (!IsReady() || m_bBusy) return;
    nv::TiledPages* pages = m_pGdiImage->Tiled();
    if (!pages || pages->Id() != source || page != int(m_pGdiImage->GetActiveFrame())) return;
    QPaintDevice* surface = m_hView->Surface();
    if (!surface) return;
    const QSize stored = pages->StoredSize(page);
    const QRect picture(m_nDrawX + m_nOffsetX, m_nDrawY + m_nOffsetY, m_nDrawWidth, m_nDrawHeight);
    const QRect levelRect(tiles.x() * nv::kTileSize, tiles.y() * nv::kTileSize, tiles.width() * nv::kTileSize,
                          tiles.height() * nv::kTileSize);
    const QRectF storedRect = nv::LevelToStored(levelRect, level, stored.width(), stored.height());
    const QTransform toSurface =
        nv::StoredToTarget(stored, pages->Orientation(page), picture) * QTransform().rotate(m_nRotation);
    const QRect region =
        toSurface.mapRect(storedRect).toAlignedRect().intersected(QRect(0, 0, surface->width(), surface->height()));
    if (region.isEmpty()) return;
    {
        nv::Graphics graphics(surface);
        if (!graphics.isActive()) return;
        if (m_nRotation != 0) graphics.RotateWorldTransform(float(m_nRotation));
        graphics.ClipTo(region);
        graphics.DrawTiles(*pages, page, picture);
    }
    m_hView->SurfaceRegionDrawn(region);
}

bool mvImage::Paint() {
    if (m_bBusy) return false;
    m_bBusy = true;
    Draw(true);
    m_bBusy = false;
    return true;
}

void mvImage::FitRectangle() {
    const Client client = ReadClient();
    GetNaturalSize(m_nImageWidth, m_nImageHeight);
    const mvGeometry::Rect fit =
        mvGeometry::FitRectangle(m_nRotation, client.width, client.height, m_nImageWidth, m_nImageHeight);
    m_nDrawX = fit.x;
    m_nDrawY = fit.y;
    m_nDrawWidth = fit.width;
    m_nDrawHeight = fit.height;
}

bool mvImage::FitToWindow() {
    m_nViewMode = 1;
    m_bBusy = true;
    m_hView->ShowScrollBar(SB_VERT, false);
    m_hView->ShowScrollBar(SB_HORZ, false);
    m_bHScrollShown = false;
    m_bVScrollShown = false;
    FitRectangle();
    m_nOffsetX = 0;
    m_nOffsetY = 0;
    m_bBusy = false;
    m_bCustomZoom = false;
    m_dZoom = m_nDrawHeight * 100.0 / m_nImageHeight;
    Draw(true);
    return true;
}

// ---- Scroll-bar layout ----------------------------------------------------------------

mvGeometry::Span mvImage::SpanOf(bool xAxis, const mvGeometry::Axis& axis, Placement placement) const {
    const Client client = ReadClient();
    mvGeometry::Span span;
    span.C = mvGeometry::ClientExtent(axis.bar, client.width, client.height);
    span.E = xAxis ? m_nDrawWidth : m_nDrawHeight;
    span.D = xAxis ? m_nDrawX : m_nDrawY;
    span.reversed = axis.reversed;
    span.nearLimit = mvGeometry::HasNearLimit(placement, m_nRotation, xAxis);
    return span;
}

void mvImage::LayoutWithScrollBars(Placement placement, int width, int height, bool nearLimit) {
    const mvGeometry::Axes axes = mvGeometry::AxesAt(m_nRotation);
    // Sets one axis's bar up or hides it; true when that changed the bar's visibility, which
    // changes the client area and asks for another pass.
    const auto axisStep = [&](bool xAxis, const mvGeometry::Axis& axis) {
        mvGeometry::Span span = SpanOf(xAxis, axis, placement);
        span.nearLimit = span.nearLimit && nearLimit;
        int& O = xAxis ? m_nOffsetX : m_nOffsetY;
        bool& shown = axis.bar == SB_HORZ ? m_bHScrollShown : m_bVScrollShown;
        mvScrollInfo& record = axis.bar == SB_HORZ ? m_siHorz : m_siVert;
        if (span.E > span.C) {
            const mvGeometry::Clamped clamped = mvGeometry::Clamp(span, O);
            O = clamped.offset;
            record = {28, 7, 0, span.E, unsigned(span.C), clamped.position, record.nTrackPos};
            m_hView->SetScrollInfo(axis.bar, record, true);
            m_hView->SetScrollRange(axis.bar, 0, span.E, true);
            m_hView->SetScrollPos(axis.bar, clamped.position, true);
            m_hView->ShowScrollBar(axis.bar, true);
            return !std::exchange(shown, true);
        }
        O = 0;
        m_hView->ShowScrollBar(axis.bar, false);
        return std::exchange(shown, false);
    };
    // A bar only ever becomes needed through the other one appearing, so a few passes
    // settle it. The bound guards against a window that does not follow.
    constexpr int kMaxPasses = 8;
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        const Client client = ReadClient();
        m_nDrawWidth = width;
        m_nDrawHeight = height;
        m_nDrawX = mvGeometry::Origin(placement, axes.x.reversed,
                                      mvGeometry::ClientExtent(axes.x.bar, client.width, client.height), width);
        m_nDrawY = mvGeometry::Origin(placement, axes.y.reversed,
                                      mvGeometry::ClientExtent(axes.y.bar, client.width, client.height), height);
        if (axisStep(true, axes.x)) continue;
        if (axisStep(false, axes.y)) continue;
        return;
    }
}

void mvImage::LayoutInMode(bool nearLimit) {
    if (m_bCustomZoom) {
        GetNaturalSize(m_nImageWidth, m_nImageHeight);
        LayoutWithScrollBars(m_nViewMode == 0 ? Placement::ActualSize : Placement::Fit,
                             mvGeometry::ZoomedExtent(m_nImageWidth, m_dZoom),
                             mvGeometry::ZoomedExtent(m_nImageHeight, m_dZoom), nearLimit);
    } else if (m_nViewMode == 0) {
        GetNaturalSize(m_nImageWidth, m_nImageHeight);
        LayoutWithScrollBars(Placement::ActualSize, m_nImageWidth, m_nImageHeight, nearLimit);
    } else {
        FitRectangle();
        m_nOffsetX = 0;
        m_nOffsetY = 0;
    }
}

void mvImage::Relayout() {
    if (!m_bLoaded || !m_hView || !m_pGdiImage || m_bBusy) return;
    m_bBusy = true;
    LayoutInMode(true);
    m_bBusy = false;
    Draw(true);
}

bool mvImage::DrawForPrint(unsigned page, QPainter& painter, int width, int height) {
    if (!m_pGdiImage) return true;
    if (page < m_nPageCount) m_pGdiImage->SelectActiveFrame(page);
    const QRect area(0, 0, width, height);
    if (nv::TiledPages* pages = m_pGdiImage->Tiled()) {
        // At the printer's resolution, a band at a time, so that what one band needs stays
        // well inside the tile budget whatever the page's size.
        const int printed = int(m_pGdiImage->GetActiveFrame());
        constexpr int kBand = 512;
        for (int y = 0; y < height; y += kBand) {
            nv::Graphics graphics(painter, area);
            graphics.ClipTo(QRect(0, y, width, std::min(kBand, height - y)));
            const nv::TileNeeds needs = graphics.NeededTiles(*pages, printed, area);
            nv::TileFeed::DecodeNow(*pages, printed, needs.level, needs.missing);
            graphics.DrawTiles(*pages, printed, area);
        }
    } else {
        nv::Graphics graphics(painter, area);
        if (const auto pixels = m_pGdiImage->ActivePixels()) graphics.DrawImageRectI(*pixels, area);
    }
    m_pGdiImage->SelectActiveFrame(unsigned(m_nCurrentPage));
    return true;
}

// ---- Zoom ---------------------------------------------------------------------------

bool mvImage::ActualSize() {
    m_nViewMode = 0;
    m_bBusy = true;
    GetNaturalSize(m_nImageWidth, m_nImageHeight);
    LayoutWithScrollBars(Placement::ActualSize, m_nImageWidth, m_nImageHeight, false);
    m_bBusy = false;
    m_bCustomZoom = false;
    m_dZoom = m_nDrawHeight * 100.0 / m_nImageHeight;
    Draw(true);
    return true;
}

void mvImage::StepZoom(double step) {
    constexpr double kMaxZoom = 500.0;
    constexpr double kMinZoom = 10.0;
    m_bBusy = true;
    m_bCustomZoom = true;
    // A step that would reach a limit is not taken; the command still lays out and draws.
    const double zoom = m_dZoom + step;
    if (step > 0 ? zoom < kMaxZoom : zoom > kMinZoom) m_dZoom = zoom;
    LayoutInMode(false);
    m_bBusy = false;
    Draw(true);
}

bool mvImage::ZoomIn() {
    StepZoom(10.0);
    return true;
}

bool mvImage::ZoomOut() {
    StepZoom(-10.0);
    return true;
}

// ---- Rotation -------------------------------------------------------------------------

void mvImage::Rotate(int step) {
    m_bBusy = true;
    m_nRotation = (m_nRotation + step + 360) % 360;
    // The pan offsets turn with the frame, so that the picture stays displaced the same way
    // on the screen.
    const int offsetX = m_nOffsetX;
    const int offsetY = m_nOffsetY;
    m_nOffsetX = step > 0 ? offsetY : -offsetY;
    m_nOffsetY = step > 0 ? -offsetX : offsetX;
    LayoutInMode(true);
    m_bBusy = false;
    Draw(true);
}

void mvImage::RotateRight() { Rotate(90); }

void mvImage::RotateLeft() { Rotate(-90); }

// ---- Scrolling ------------------------------------------------------------------------

void mvImage::ScrollVert(unsigned code, int position, bool redraw) {
    if (code >= SB_TOP && code <= SB_ENDSCROLL) return;
    Scroll(SB_VERT, code, position);
    if (redraw) Draw(false);
}

void mvImage::ScrollHorz(unsigned code, int position) {
    if (code >= SB_TOP && code <= SB_ENDSCROLL) return;
    Scroll(SB_HORZ, code, position);
    Draw(false);
}

void mvImage::Scroll(mvScrollBar bar, unsigned code, int position) {
    if (code != SB_THUMBTRACK && code > SB_PAGEDOWN) return;  // SB_THUMBPOSITION and unknown codes only repaint
    const mvGeometry::Axes axes = mvGeometry::AxesAt(m_nRotation);
    const bool xAxis = axes.x.bar == bar;
    const mvGeometry::Span span =
        SpanOf(xAxis, xAxis ? axes.x : axes.y, m_nViewMode == 0 ? Placement::ActualSize : Placement::Fit);
    int& O = xAxis ? m_nOffsetX : m_nOffsetY;
    if (code == SB_THUMBTRACK) {
        O = mvGeometry::TrackedOffset(span, position);
    } else {
        const bool page = code == SB_PAGEUP || code == SB_PAGEDOWN;
        const bool towardsStart = code == SB_LINEUP || code == SB_PAGEUP;
        O = int(std::clamp<qint64>(qint64(O) + mvGeometry::StepOffset(span, page, towardsStart), INT32_MIN, INT32_MAX));
    }
    const mvGeometry::Clamped clamped = mvGeometry::Clamp(span, O);
    O = clamped.offset;
    m_hView->SetScrollPos(bar, clamped.position, true);
}

// ---- Pages and pre-rendering ----------------------------------------------------------

void mvImage::SelectPage(int page) {
    if (m_nPageCount <= 1 || unsigned(page) >= m_nPageCount) return;
    if (!PageReadable(page) && !ReadAgain(page)) {
        // Shown as it is, the page would be 1 x 1 with the last picture squeezed into it.
        ShowMessage(QStringLiteral("Page %1 of %2 cannot be read: the file is damaged.")
                        .arg(page + 1)
                        .arg(QDir::toNativeSeparators(m_strPath)),
                    QString(), mvMessageIcon::Warning);
        return;
    }
    m_arrPageRotation.at(size_t(m_nCurrentPage)) = m_nRotation;
    m_nCurrentPage = page;
    if (m_pGdiImage) m_pGdiImage->SelectActiveFrame(unsigned(page));
    m_nRotation = m_arrPageRotation.at(size_t(page));
    Relayout();
    // Only once the page is on screen: the workers would take the cores its drawing needs.
    StartPrerender();
}

bool mvImage::PageReadable(int page) const {
    const auto source = m_pGdiImage ? m_pGdiImage->source() : nullptr;
    if (!source || page < 0 || page >= source->pageCount()) return false;
    const nv::PageInfo info = source->info(page);
    return info.width > 0 && info.height > 0;
}

// A page whose directory cannot be read in a file that was read whole at load: the file has
// changed under the viewer (cut short, rewritten). What it holds now is read again, the
// pages' angles kept where the page is still there.
bool mvImage::ReadAgain(int page) {
    std::unique_ptr<nv::Image> image;
    try {
        image = nv::Image::FromFile(m_strPath);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (image && !image->LastCallOk())
        qCDebug(lcImaging).noquote() << m_strPath << "not read again:" << image->LoadError();
    if (!image || !image->LastCallOk() || unsigned(page) >= image->GetFrameCount()) return false;
    const auto source = image->source();
    if (source->info(page).width <= 0 || source->info(page).height <= 0) return false;
    if (m_pTileFeed) m_pTileFeed->Stop();
    m_pGdiImage = std::move(image);
    m_nPageCount = m_pGdiImage->GetFrameCount();
    m_arrPageRotation.resize(m_nPageCount, 0);
    if (unsigned(m_nCurrentPage) >= m_nPageCount) {  // the shown page is gone
        m_nCurrentPage = page;
        m_nRotation = m_arrPageRotation.at(size_t(page));
    }
    m_pGdiImage->SelectActiveFrame(unsigned(m_nCurrentPage));
    return true;
}

void mvImage::StartPrerender() {
    if (m_bPrerenderAfterDraw) return;
    if (!m_pGdiImage || !m_pGdiImage->Tiled()) return;  // whole pages are decoded when shown
    if (!nv::DecodePool::Shared().Available()) {
        ShowMessage(QStringLiteral("Thread not created"), QStringLiteral("Fatal error"), mvMessageIcon::None);
        return;
    }
    PrepareNextPage();
}

// The next page is where a reader usually goes: its tiles at the scale it would be shown,
// decoded once the shown page has what it needs.
void mvImage::PrepareNextPage() { PreparePage(int(m_pGdiImage->GetActiveFrame()) + 1); }

void mvImage::PreparePage(int next) {
    nv::TiledPages* pages = m_pGdiImage->Tiled();
    if (!pages || next >= int(m_nPageCount) || !m_pGdiImage->source()) return;
    const Client client = ReadClient();
    const nv::PageInfo info = m_pGdiImage->source()->info(next);
    nv::PagePreparation page;
    page.stored = pages->StoredSize(next);
    page.width = info.width;
    page.height = info.height;
    page.xDpi = info.xDpi;
    page.yDpi = info.yDpi;
    page.angle = size_t(next) < m_arrPageRotation.size() ? m_arrPageRotation[size_t(next)] : 0;
    page.clientWidth = client.width;
    page.clientHeight = client.height;
    page.fit = m_nViewMode == 1;
    page.customZoom = m_bCustomZoom;
    page.zoomPercent = m_dZoom;
    // A screenful or two, from the middle: never more than a small part of the budget.
    page.mostTiles = nv::TileCache::Shared().Budget() / 8 / (qint64(nv::kTileSize) * nv::kTileSize * 4);
    const nv::PreparedTiles prepared = nv::PrepareTiles(page);
    if (!prepared.tiles.empty()) Feed().Prepare(*pages, next, prepared.level, prepared.tiles);
}

// ---- Writing pages ----------------------------------------------------------------------

int FindEncoder(const QString& mimeType, QString* clsid) {
    // The imaging layer encodes one format.
    static const struct {
        const char* mimeType;
        const char* id;
    } kEncoders[] = {{"image/tiff", "tiff"}};
    for (int i = 0; i < int(std::size(kEncoders)); ++i) {
        if (mimeType == QLatin1String(kEncoders[i].mimeType)) {
            if (clsid) *clsid = QLatin1String(kEncoders[i].id);
            return i;
        }
    }
    return -1;
}

std::optional<nv::WriteBackJob> mvImage::WriteBackSnapshot(const QString& workFolder) {
    if (FindEncoder(QStringLiteral("image/tiff"), nullptr) < 0 || m_nPageCount == 0) return std::nullopt;
    m_arrPageRotation.at(size_t(m_nCurrentPage)) = m_nRotation;
    nv::WriteBackJob job;
    job.source = m_strPath;
    job.shownPages = int(m_nPageCount);
    job.angles.assign(m_arrPageRotation.begin(), m_arrPageRotation.begin() + m_nPageCount);
    job.workFolder = workFolder;
    return job;
}

bool mvImage::SavePages(const QString& workFolder, int newFile, QString* why,
                        const std::function<void(int done, int total)>& progress) {
    std::optional<nv::WriteBackJob> job = WriteBackSnapshot(workFolder);
    if (!job) {
        if (why) *why = QStringLiteral("the pages could not be written");
        return false;
    }
    job->progress = progress;
    return nv::SavePages(*job, newFile, m_strPath, why);
}

bool mvImage::IsUnrotated() {
    if (m_nPageCount > 0) m_arrPageRotation.at(size_t(m_nCurrentPage)) = m_nRotation;
    return std::all_of(m_arrPageRotation.begin(), m_arrPageRotation.end(), [](int angle) { return angle == 0; });
}

void mvImage::ReleaseImage() {
    if (m_pTileFeed) m_pTileFeed->Stop();
    m_pGdiImage.reset();
}
