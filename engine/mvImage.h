#pragma once

// Room engine/: the display engine, mvImage, over the rooms beneath it; it draws into its
// window through mvWindow (window/).

#include "Image.h"
#include "mvGeometry.h"
#include "mvWindow.h"

#include <QSize>
#include <QString>

class QPainter;

namespace nv {
class Graphics;
class TileFeed;
struct WriteBackJob;
}  // namespace nv

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

// Looks a MIME type up among the image encoders; its index, with its identifier in *clsid,
// or -1 when there is none.
int FindEncoder(const QString& mimeType, QString* clsid);

// The display engine of one view: the decoded image of one file, its pages, the rotation
// of each page, and every number of the display geometry. Geometry is in device pixels of
// the view's client area, expressed in a drawing frame turned clockwise by m_nRotation
// about the client area's top-left corner: a frame point (x, y) lands on the screen at
// (x, y), (-y, x), (-x, -y), (y, -x) for 0, 90, 180, 270 degrees.

class mvImage {
public:
    explicit mvImage(mvWindow* view);
    virtual ~mvImage();
    mvImage(const mvImage&) = delete;
    mvImage& operator=(const mvImage&) = delete;

    // The view's readiness test: a window, a decoded image, and a successful last load.
    bool IsReady() const { return m_hView && m_pGdiImage && m_bLoaded; }

    bool Load(const QString& path);
    // Takes an image already made (by the file reader, or over pages from elsewhere) as the
    // outcome of a load of path; a null image leaves everything as it was.
    bool Load(std::unique_ptr<nv::Image> image, const QString& path);
    // Works on any thread, on an image no engine shows yet: decodes the tiles of its first
    // page that a client area of client device pixels shows once the file is loaded there,
    // and draws that surface ahead (Image::KeepDrawnAhead), so that the load shows it without
    // drawing. False when the image has no tiled first page or stop came.
    static bool DrawAhead(nv::Image& image, QSize client, std::stop_token stop);
    bool GetNaturalSize(int& width, int& height) const;
    bool Draw(bool clearBackground);
    // The view's repaint: the whole client area, unless a command is laying out (it draws
    // at its end). False when skipped.
    bool Paint();
    bool FitToWindow();

    // Lays the picture out again in the mode in force (resize, page change).
    void Relayout();

    bool ActualSize();
    bool ZoomIn();
    bool ZoomOut();
    void RotateRight();
    void RotateLeft();

    // Scroll-bar request codes.
    enum : unsigned {
        SB_LINEUP = 0,
        SB_LINELEFT = 0,
        SB_LINEDOWN = 1,
        SB_LINERIGHT = 1,
        SB_PAGEUP = 2,
        SB_PAGELEFT = 2,
        SB_PAGEDOWN = 3,
        SB_PAGERIGHT = 3,
        SB_THUMBPOSITION = 4,
        SB_THUMBTRACK = 5,
        SB_TOP = 6,
        SB_LEFT = 6,
        SB_BOTTOM = 7,
        SB_RIGHT = 7,
        SB_ENDSCROLL = 8,
    };
    void ScrollVert(unsigned code, int position, bool redraw);
    void ScrollHorz(unsigned code, int position);

    // Writes every page, each turned by its own angle, as one multi-page TIFF into the empty
    // file open as newFile (its name is never opened); workFolder takes what does not fit in
    // memory. A TIFF file's pages that libtiff reads but the viewer does not show are copied
    // as they are. True when the whole file was written and flushed; otherwise `why`, when
    // given, says in plain words what stopped it. progress, when set, is told after each page.
    bool SavePages(const QString& workFolder, int newFile, QString* why = nullptr,
                   const std::function<void(int done, int total)>& progress = {});

    // What SavePages writes, as values: nv::SavePages does the same work on another thread
    // while this image goes on being shown. None when there is nothing to write.
    std::optional<nv::WriteBackJob> WriteBackSnapshot(const QString& workFolder);

    // Draws page (or the active page, when page is outside the file) stretched over the
    // printable area of width x height, unturned; the shown page stays active.
    bool DrawForPrint(unsigned page, QPainter& painter, int width, int height);

    void SelectPage(int page);
    void StartPrerender();
    bool IsUnrotated();
    void ReleaseImage();

    // ---- State: the engine keeps it; the window reads what it acts on ----
    const QString& Path() const { return m_strPath; }
    unsigned PageCount() const { return m_nPageCount; }
    int CurrentPage() const { return m_nCurrentPage; }
    bool CustomZoom() const { return m_bCustomZoom; }
    double ZoomPercent() const { return m_dZoom; }
    int ViewMode() const { return m_nViewMode; }  // 1 fit to window, 0 actual size
    int Rotation() const { return m_nRotation; }
    const nv::Image* GdiImage() const { return m_pGdiImage.get(); }
    // One angle per page; the active page's entry is stale until a page operation stores it.
    const std::vector<int>& PageRotations() const { return m_arrPageRotation; }

    // The state as plain values, taken at one moment: what tests, benches and the fuzzer
    // compare, so that the engine keeps no getter for them alone.
    struct State {
        bool vScrollShown = false;
        bool hScrollShown = false;
        bool busy = false;  // a command is laying out and drawing; Relayout and Paint do nothing
        unsigned pageCount = 0;
        int currentPage = 0;
        bool customZoom = false;
        double zoom = 100.0;
        int offsetX = 0;
        int offsetY = 0;
        mvScrollInfo horz;
        mvScrollInfo vert;
        int viewMode = 1;  // 1 fit to window, 0 actual size
        int rotation = 0;
        bool loaded = false;
        int drawX = 0;
        int drawY = 0;
        int drawWidth = 0;
        int drawHeight = 0;
        int imageWidth = 0;
        int imageHeight = 0;

        // The picture rectangle in the rotated frame, before panning, and the pan.
        QRect Picture() const { return {drawX, drawY, drawWidth, drawHeight}; }
        QPoint Offset() const { return {offsetX, offsetY}; }
    };
    State Snapshot() const;

private:
    using Placement = mvGeometry::Placement;
    void LayoutWithScrollBars(Placement placement, int width, int height, bool nearLimit);
    // One frame axis as the last layout left it, along with the current client area.
    mvGeometry::Span SpanOf(bool xAxis, const mvGeometry::Axis& axis, Placement placement) const;

    struct Client {
        int width = 0;
        int height = 0;
    };
    Client ReadClient() const;
    void StepZoom(double step);
    void Rotate(int step);
    void Scroll(mvScrollBar bar, unsigned code, int position);
    void FitRectangle();
    void LayoutInMode(bool nearLimit);
    void ShowMessage(const QString& text, const QString& caption, mvMessageIcon icon) const;

    bool m_bVScrollShown = false;
    bool m_bHScrollShown = false;
    bool m_bBusy = false;
    QString m_strPath;
    unsigned m_nPageCount = 0;
    int m_nCurrentPage = 0;
    bool m_bCustomZoom = false;
    double m_dZoom = 100.0;
    int m_nOffsetX = 0;
    int m_nOffsetY = 0;
    mvScrollInfo m_siHorz;
    mvScrollInfo m_siVert;
    int m_nViewMode = 1;
    int m_nRotation = 0;
    mvWindow* const m_hView;
    std::unique_ptr<nv::Image> m_pGdiImage;
    bool m_bLoaded = false;
    int m_nDrawX = 0;
    int m_nDrawY = 0;
    int m_nDrawWidth = 0;
    int m_nDrawHeight = 0;
    int m_nImageWidth = 0;
    int m_nImageHeight = 0;
    std::vector<int> m_arrPageRotation;

    // Tiled pages: drawn from the levels that are ready, the rest asked for in the
    // background and drawn where it lands when it arrives.
    nv::TileFeed& Feed();
    // Shows the surface the image was drawn on ahead (DrawAhead), when it is the one this
    // first draw of the image would make; false when it is not, or there is none.
    bool ShowDrawnAhead(QPaintDevice& surface, const QRect& picture);
    void DrawTiledPage(nv::Graphics& graphics, nv::TiledPages& pages, const QRect& picture);
    // After the first draw of a file: its next page is prepared once the picture is on the
    // screen (m_bPrerenderAfterDraw).
    void PrerenderOnceShown();
    void OnTilesArrived(uint64_t source, int page, int level, const QRect& tiles);
    void PrepareNextPage();
    // Whether the page's size can be read; a page that cannot is never made active.
    bool PageReadable(int page) const;
    // Reads the file again for a page that cannot be read; false when it still cannot.
    bool ReadAgain(int page);
    // Asks for the tiles of page `next` at the scale it would be shown at in the client area now.
    void PreparePage(int next);
    // A file just opened: its next page is prepared once the first is drawn and on the
    // screen, not beside it.
    bool m_bPrerenderAfterDraw = false;
    // Counts the files loaded, and lives as long as the engine: a task posted for one file
    // does nothing for another, nor for an engine that is gone.
    unsigned m_nLoads = 0;
    std::shared_ptr<const bool> m_pAlive = std::make_shared<const bool>(true);
    // Owns the work the pool does for this engine; the pool holds the page source, never
    // the engine.
    std::unique_ptr<nv::TileFeed> m_pTileFeed;
};
