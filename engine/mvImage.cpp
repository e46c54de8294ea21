#include "mvImage.h"

#include "imaging/Graphics.h"
#include "imaging/TiffHandle.h"
#include "imaging/TiffWriter.h"
#include "imaging/TileFeed.h"
#include "imaging/TileGrid.h"

#include <QColor>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

namespace {

// Zoomed extents are kept below this so that every sum of the layout stays in 32 bits.
constexpr double kMaxExtent = double(1 << 30);

// a * b / c with a 64-bit product, truncated toward zero; the callers' results fit 32 bits.
int MulDiv(int a, int b, int c) { return c == 0 ? 0 : int(qint64(a) * b / c); }

// A resolution in whole dots per inch, 0 for anything that is no usable number.
int WholeDpi(float dpi) { return std::isfinite(dpi) && dpi >= 1.0f && dpi < 1.0e9f ? int(dpi) : 0; }

}  // namespace

mvImage::mvImage(mvWindow* view) : m_hView(view) {}

mvImage::~mvImage() = default;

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
    bool decoded = false;
    try {
        m_pGdiImage = nv::Image::FromFile(path);
        decoded = m_pGdiImage->GetLastStatus() == nv::Status::Ok;
    } catch (const std::bad_alloc&) {
        m_pGdiImage.reset();
        m_bLoaded = false;
        ShowMessage(QStringLiteral("Image load failed !"), QString(), mvMessageIcon::None);
        return false;
    }
    m_nPageCount = m_pGdiImage->GetFrameCount();
    m_nCurrentPage = 0;
    m_arrPageRotation.assign(m_nPageCount, 0);
    m_strPath = path;
    if (m_nPageCount > 1) SelectPage(0);
    StartPrerender();
    m_bLoaded = decoded;
    m_dZoom = 100.0;
    m_nRotation = 0;
    m_nViewMode = 1;
    m_bCustomZoom = false;
    m_nOffsetY = 0;
    m_nOffsetX = 0;
    return m_bLoaded;
}

bool mvImage::GetNaturalSize(int& width, int& height) const {
    if (!m_pGdiImage) return false;
    int w = int(std::min<unsigned>(m_pGdiImage->GetWidth(), INT32_MAX));
    int h = int(std::min<unsigned>(m_pGdiImage->GetHeight(), INT32_MAX));
    if (w == 0 || h == 0) {
        width = 1;
        height = 1;
        return true;
    }
    // Non-square pixels are made square by shrinking the axis with the finer resolution.
    // A resolution below one dot per inch counts as equal to the other, and no side may
    // shrink to nothing: the layouts divide by both.
    const int rx = WholeDpi(m_pGdiImage->GetHorizontalResolution());
    const int ry = WholeDpi(m_pGdiImage->GetVerticalResolution());
    if (rx > 0 && ry > 0) {
        if (rx > ry) w = std::max(1, MulDiv(w, ry, rx));
        if (rx < ry) h = std::max(1, MulDiv(h, rx, ry));
    }
    width = w;
    height = h;
    return true;
}

bool mvImage::Draw(bool clearBackground) {
    QPaintDevice* surface = m_hView ? m_hView->Surface() : nullptr;
    if (!surface) return true;
    nv::Graphics graphics(surface);
    if (!graphics.isActive()) return true;
    if (m_nRotation != 0) graphics.RotateWorldTransform(float(m_nRotation));
    const QRect picture(m_nDrawX + m_nOffsetX, m_nDrawY + m_nOffsetY, m_nDrawWidth, m_nDrawHeight);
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
        m_pTileFeed = std::make_unique<nv::TileFeed>(
            [view](std::function<void()> task) { view->PostTask(std::move(task)); },
            [this](uint64_t source, int page, int level, const QRect& tiles) { OnTilesArrived(source, page, level, tiles); });
    }
    return *m_pTileFeed;
}

void mvImage::DrawTiledPage(nv::Graphics& graphics, nv::TiledPages& pages, const QRect& picture) {
    const int page = int(m_pGdiImage->GetActiveFrame());
    const nv::TileNeeds needs = graphics.DrawTiles(pages, page, picture);
    if (m_hView && Feed().Show(pages, page, needs.level, needs.missing)) graphics.DrawTiles(pages, page, picture);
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
    const QRect region = toSurface.mapRect(storedRect).toAlignedRect().intersected(QRect(0, 0, surface->width(), surface->height()));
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

void mvImage::FitRectangle() {
    const Client client = ReadClient();
    const int CW = client.width;
    const int CH = client.height;
    GetNaturalSize(m_nImageWidth, m_nImageHeight);
    const int W = m_nImageWidth;
    const int H = m_nImageHeight;
    int DW = 0;
    int DH = 0;
    if (m_nRotation == 90 || m_nRotation == 270) {
        // The frame's x axis runs along the screen's height.
        DW = CH;
        DH = MulDiv(H, CH, W);
        if (DH > CW) {
            DH = CW;
            DW = MulDiv(W, CW, H);
        }
    } else {
        DH = CH;
        DW = MulDiv(W, CH, H);
        if (DW > CW) {
            DW = CW;
            DH = MulDiv(H, CW, W);
        }
    }
    switch (m_nRotation) {
    case 90:
        m_nDrawX = (CH - DW) / 2;
        m_nDrawY = -DH - (CW - DH) / 2;
        break;
    case 180:
        m_nDrawX = -DW - (CW - DW) / 2;
        m_nDrawY = -DH - (CH - DH) / 2;
        break;
    case 270:
        m_nDrawX = -DW - (CH - DW) / 2;
        m_nDrawY = (CW - DH) / 2;
        break;
    default:
        m_nDrawX = (CW - DW) / 2;
        m_nDrawY = (CH - DH) / 2;
        break;
    }
    m_nDrawWidth = DW;
    m_nDrawHeight = DH;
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

void mvImage::LayoutWithScrollBars(Placement placement, int width, int height, bool nearLimit) {
    struct Axis {
        bool reversed;
        mvScrollBar bar;
        bool vertical;  // the client extent along this axis is CH
    };
    // How the frame's x and y axes lie on the screen at each rotation.
    const auto axesFor = [](int rotation) -> std::pair<Axis, Axis> {
        switch (rotation) {
        case 90: return {{false, SB_VERT, true}, {true, SB_HORZ, false}};
        case 180: return {{true, SB_HORZ, false}, {true, SB_VERT, true}};
        case 270: return {{true, SB_VERT, true}, {false, SB_HORZ, false}};
        default: return {{false, SB_HORZ, false}, {false, SB_VERT, true}};
        }
    };
    const auto [xAxis, yAxis] = axesFor(m_nRotation);

    // Each pass that changes a bar's visibility changes the client area and asks for
    // another; a bar only ever becomes needed through the other one appearing, so a few
    // passes settle it. The bound guards against a window that does not follow.
    constexpr int kMaxPasses = 8;
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        const Client client = ReadClient();
        const auto origin = [&](const Axis& axis, int E) {
            const int C = axis.vertical ? client.height : client.width;
            if (placement == Placement::ActualSize) return axis.reversed ? -E : 0;
            return axis.reversed ? -E - (C - E) / 2 : (C - E) / 2;
        };
        m_nDrawWidth = width;
        m_nDrawHeight = height;
        m_nDrawX = origin(xAxis, width);
        m_nDrawY = origin(yAxis, height);

        const auto axisStep = [&](const Axis& axis, int E, int D, int& O, bool nearRow) {
            const int C = axis.vertical ? client.height : client.width;
            bool& shown = axis.bar == SB_HORZ ? m_bHScrollShown : m_bVScrollShown;
            mvScrollInfo& record = axis.bar == SB_HORZ ? m_siHorz : m_siVert;
            if (E > C) {
                int lower = 0, upper = 0, P = 0;
                if (nearRow) {
                    lower = C - E + 1;
                    upper = 0;
                } else if (axis.reversed) {
                    lower = -(E + D);
                    upper = -C - D - 1;
                } else {
                    lower = C - D - E - 1;
                    upper = std::abs(D);
                }
                O = std::min(std::max(O, lower), upper);
                if (nearRow) P = std::abs(O);
                else if (axis.reversed) P = std::abs(E + D + O);
                else P = std::abs(D + O);
                record = {28, 7, 0, E, unsigned(C), P, record.nTrackPos};
                m_hView->SetScrollInfo(axis.bar, record, true);
                m_hView->SetScrollRange(axis.bar, 0, E, true);
                m_hView->SetScrollPos(axis.bar, P, true);
                m_hView->ShowScrollBar(axis.bar, true);
                if (!shown) return shown = true;
                return false;
            }
            O = 0;
            m_hView->ShowScrollBar(axis.bar, false);
            if (shown) {
                shown = false;
                return true;
            }
            return false;
        };
        const bool nearRow = nearLimit && placement == Placement::ActualSize && m_nRotation == 90;
        if (axisStep(xAxis, width, m_nDrawX, m_nOffsetX, nearRow)) continue;
        if (axisStep(yAxis, height, m_nDrawY, m_nOffsetY, false)) continue;
        return;
    }
}

void mvImage::LayoutInMode(bool nearLimit) {
    if (m_bCustomZoom) {
        GetNaturalSize(m_nImageWidth, m_nImageHeight);
        const auto zoomed = [this](int extent) { return int(std::min(extent * m_dZoom / 100.0, kMaxExtent)); };
        LayoutWithScrollBars(m_nViewMode == 0 ? Placement::ActualSize : Placement::Fit, zoomed(m_nImageWidth),
                             zoomed(m_nImageHeight), nearLimit);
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

void mvImage::Zoom(double step) {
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
    Zoom(10.0);
    return true;
}

bool mvImage::ZoomOut() {
    Zoom(-10.0);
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
    const Client client = ReadClient();
    const bool vertical = bar == SB_VERT;
    const int C = vertical ? client.height : client.width;
    // The frame axis this bar serves, and whether it runs against the screen's direction.
    const bool onX = vertical == (m_nRotation == 90 || m_nRotation == 270);
    const bool reversed = vertical ? m_nRotation >= 180 : (m_nRotation == 90 || m_nRotation == 180);
    const int E = onX ? m_nDrawWidth : m_nDrawHeight;
    const int D = onX ? m_nDrawX : m_nDrawY;
    int& O = onX ? m_nOffsetX : m_nOffsetY;
    const bool nearRow = vertical && m_nViewMode == 0 && m_nRotation == 90;

    if (code == SB_THUMBTRACK) {
        // Any position is accepted: one far outside the range must land at an end, not wrap.
        const qint64 tracked = reversed ? qint64(std::abs(D)) + position - E : qint64(std::abs(D)) - position;
        O = int(std::clamp<qint64>(tracked, INT32_MIN, INT32_MAX));
    } else {
        // Up and left always move the picture down or right on the screen.
        const int step = (code == SB_LINEUP || code == SB_LINEDOWN) ? 30 : C;
        const int towardsStart = (code == SB_LINEUP || code == SB_PAGEUP) ? step : -step;
        O += reversed ? -towardsStart : towardsStart;
    }

    // The far-edge test first, then the near-edge test, which has the last word.
    int P = 0;
    if (nearRow) {
        O = std::min(std::max(O, C - E + 1), 0);
        P = std::abs(O);
    } else if (reversed) {
        if (O > -C - D - 1) O = -C - D - 1;
        if (O < -(E + D)) O = -(E + D);
        P = std::abs(O + E + D);
    } else {
        if (O < C - E - D - 1) O = C - E - D - 1;
        if (O > std::abs(D)) O = std::abs(D);
        P = std::abs(O + D);
    }
    m_hView->SetScrollPos(bar, P, true);
}

// ---- Pages and pre-rendering ----------------------------------------------------------

void mvImage::SelectPage(int page) {
    if (m_nPageCount <= 1 || unsigned(page) >= m_nPageCount) return;
    m_arrPageRotation.at(size_t(m_nCurrentPage)) = m_nRotation;
    m_nCurrentPage = page;
    if (m_pGdiImage) m_pGdiImage->SelectActiveFrame(unsigned(page));
    StartPrerender();
    m_nRotation = m_arrPageRotation.at(size_t(page));
    Relayout();
}

void mvImage::StartPrerender() {
    if (!m_pGdiImage || !m_pGdiImage->Tiled()) return;  // whole pages are decoded when shown
    if (!nv::DecodePool::Shared().Available()) {
        ShowMessage(QStringLiteral("Thread not created"), QStringLiteral("Fatal error"), mvMessageIcon::None);
        return;
    }
    PrepareNextPage();
}

// The next page is where a reader usually goes: its tiles at the scale it would be shown,
// decoded once the shown page has what it needs.
void mvImage::PrepareNextPage() {
    nv::TiledPages* pages = m_pGdiImage->Tiled();
    const int next = int(m_pGdiImage->GetActiveFrame()) + 1;
    if (!pages || next >= int(m_nPageCount) || !m_pGdiImage->source()) return;
    const QSize stored = pages->StoredSize(next);
    const nv::PageInfo info = m_pGdiImage->source()->info(next);
    if (stored.isEmpty() || info.width <= 0 || info.height <= 0) return;
    // Its natural size, as GetNaturalSize would find it once shown.
    double w = info.width, h = info.height;
    const int rx = WholeDpi(info.xDpi), ry = WholeDpi(info.yDpi);
    if (rx > 0 && ry > 0) {
        if (rx > ry) w = w * ry / rx;
        if (rx < ry) h = h * rx / ry;
    }
    const Client client = ReadClient();
    const int angle = size_t(next) < m_arrPageRotation.size() ? m_arrPageRotation[size_t(next)] : 0;
    const bool quarter = angle == 90 || angle == 270;
    double zoom = m_dZoom / 100.0;
    if (!m_bCustomZoom) zoom = m_nViewMode == 1 ? std::min(client.width / (quarter ? h : w), client.height / (quarter ? w : h)) : 1.0;
    const double scale = zoom * std::max(w / info.width, h / info.height);
    const int level = nv::LevelForScale(scale, nv::LevelCount(stored.width(), stored.height()));
    const int across = (nv::LevelExtent(stored.width(), level) + nv::kTileSize - 1) / nv::kTileSize;
    const int down = (nv::LevelExtent(stored.height(), level) + nv::kTileSize - 1) / nv::kTileSize;
    // A screenful or two, from the middle: never more than a small part of the budget.
    const qint64 most = nv::TileCache::Shared().Budget() / 8 / (qint64(nv::kTileSize) * nv::kTileSize * 4);
    std::vector<QPoint> tiles;
    for (int y = 0; y < down; ++y)
        for (int x = 0; x < across; ++x) tiles.push_back({x, y});
    const QPointF middle((across - 1) / 2.0, (down - 1) / 2.0);
    std::stable_sort(tiles.begin(), tiles.end(), [&](QPoint a, QPoint b) {
        const QPointF da = QPointF(a) - middle, db = QPointF(b) - middle;
        return da.x() * da.x() + da.y() * da.y() < db.x() * db.x() + db.y() * db.y();
    });
    if (qint64(tiles.size()) > most) tiles.resize(size_t(std::max<qint64>(most, 1)));
    Feed().Prepare(*pages, next, level, tiles);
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

bool mvImage::SavePages(const QString& workFolder, const QString& newFile) {
    if (m_nPageCount > 0) m_arrPageRotation.at(size_t(m_nCurrentPage)) = m_nRotation;
    const auto failed = [this] {
        if (m_pGdiImage) m_pGdiImage->SelectActiveFrame(unsigned(m_nCurrentPage));
        return false;
    };
    QString encoder;
    if (FindEncoder(QStringLiteral("image/tiff"), &encoder) < 0 || m_nPageCount == 0) return failed();
    // A file of which fewer pages could be read than it holds would lose the rest.
    if (nv::TiffPageCount(m_strPath) != int(m_nPageCount)) return failed();

    QString error;
    const auto pageFile = [&workFolder](unsigned page) { return QStringLiteral("%1/%2.tif").arg(workFolder).arg(page); };
    // First each page alone, as it is, then all of them turned into the new file.
    for (unsigned page = 0; page < m_nPageCount; ++page) {
        const auto single = nv::TiffPageWriter::Create(pageFile(page), nv::NeedsBigTiff(m_strPath), &error);
        if (!single || !single->AppendPage(m_strPath, int(page), 0, &error) || !single->Close(&error)) return failed();
    }
    const auto writer = nv::TiffPageWriter::Create(newFile, nv::NeedsBigTiff(m_strPath), &error);
    if (!writer) return failed();
    for (unsigned page = 0; page < m_nPageCount; ++page) {
        if (!writer->AppendPage(pageFile(page), 0, m_arrPageRotation.at(page), &error)) return failed();
    }
    if (!writer->Close(&error)) return failed();
    return true;
}

bool mvImage::IsUnrotated() {
    if (m_nPageCount > 0) m_arrPageRotation.at(size_t(m_nCurrentPage)) = m_nRotation;
    return std::all_of(m_arrPageRotation.begin(), m_arrPageRotation.end(), [](int angle) { return angle == 0; });
}

void mvImage::ReleaseImage() {
    if (m_pTileFeed) m_pTileFeed->Stop();
    m_pGdiImage.reset();
}
