#pragma once

// Room imaging/read/: reading TIFF pages, their facts as shown and their pixels by regions of
// levels; internal/ decodes the regions.

#include "Turn.h"

#include <QImage>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

namespace nv {

// One page (a directory of the main IFD chain) as it is displayed: width, height and
// resolution are those of the page after its Orientation tag has been applied.
struct TiffPageInfo {
    int width = 0;
    int height = 0;
    float xDpi = 96.0f;  // dots per inch; 96 x 96 when the file has no resolution tags
    float yDpi = 96.0f;
    int orientation = 1;  // the stored tag, 1..8 (1 when absent or invalid)
    int compression = 1;
    int bitsPerSample = 1;
    int samplesPerPixel = 1;
    int photometric = 0;
    int sampleFormat = 1;
    int planarConfig = 1;
    bool tiled = false;

    int StoredWidth() const { return FromOrientation(orientation).Swaps() ? height : width; }
    int StoredHeight() const { return FromOrientation(orientation).Swaps() ? width : height; }
};

// How the file cuts one level of a page into strips or tiles, in stored pixels of level 0,
// so that work on the level can follow its chunks.
struct TiffLevelGrid {
    qint64 chunkWidth = 0;
    qint64 chunkHeight = 0;
    bool tiled = false;
    bool streamsRows = false;  // strips too long to hold: their rows are read in order
};

// Reads the pages of one TIFF file with libtiff. Messages of libtiff are captured per
// file and never reach stderr. Every call may come from any thread: each decode works on a
// libtiff handle of its own, opened on demand and kept for the next one.
class TiffReader {
public:
    // Null when the file is no TIFF or its first directory cannot be read; *error then
    // holds what libtiff said.
    static std::unique_ptr<TiffReader> Open(const QString& path, QString* error = nullptr);
    ~TiffReader();
    TiffReader(const TiffReader&) = delete;
    TiffReader& operator=(const TiffReader&) = delete;

    int PageCount() const;
    // Read from the page's directory on first use; all zero for a page that does not exist.
    TiffPageInfo Info(int page) const;

    // The page's pixels, oriented, as Format_RGB32 (opaque) or Format_ARGB32_Premultiplied.
    // Null when nothing of the page could be decoded; a page that breaks off part way
    // gives what was read, the rest white. Returns early (null) once stop is requested.
    QImage DecodePage(int page, std::stop_token stop = {});

    // Level `level` of the pyramid of a page (stored, not oriented), for the pixels of
    // `area` (in that level's pixels). Bands of it go to `deliver` as they are done: in
    // bands of `bandRows` rows for striped pages when bandRows > 0, otherwise whole.
    // Reduced images the file holds for the page serve their levels. Returns how many
    // decoded rows went into it; what could not be decoded is white.
    using Deliver = std::function<void(const QImage& band, QPoint origin)>;
    uint64_t DecodeLevel(int page, int level, const QRect& area, int bandRows, const Deliver& deliver,
                         std::stop_token stop = {});
    TiffLevelGrid LevelGrid(int page, int level);
    // Whether the page shows anything: some of a few of its strips or tiles with data,
    // spread over it, decodes, or it has none at all (a blank page, as sparse files hold).
    // False when those tried all fail or its data lies past the end of the file.
    bool Probe(int page);

    // Errors and warnings libtiff reported for this file so far, one per line.
    QString Messages() const;

    // Largest page DecodePage decodes in one piece, in pixels: 256 MiB of colours, the
    // memory budget of the viewer's tiles. Larger pages are refused with a message (they are
    // shown by levels and tiles instead), so that a few bytes declaring a huge page cost
    // neither seconds nor gigabytes.
    static constexpr qint64 kMaxPixels = qint64(1) << 26;

private:
    // Strips or tiles whose places Probe looks at, and how many of those with data it decodes
    // a row of at most.
    static constexpr uint32_t kProbeSurvey = 4096;
    static constexpr size_t kProbeChunks = 8;

    struct Impl;
    explicit TiffReader(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

}  // namespace nv
