#pragma once

// Internal to the TIFF reader and writer: the stored rows of a directory's samples, walked
// through libtiff's codecs, and the range of values they are shown over. Nothing here draws,
// so the page writer can use it without the imaging of the viewer.

#include "ReadSamples.h"
#include "TiffChunks.h"

#include <tiffio.h>

#include <QRect>

#include <functional>
#include <optional>
#include <stop_token>
#include <vector>

namespace nv::tiffdetail {

// The range of a page's colour values, for pages whose samples have no nominal range.
struct ValueRange {
    double lo = 0, hi = 1;
};

// Hands out further handles on the same directory, one per extra plane, for strips that
// must be read row by row; empty when none can be opened.
using MoreHandles = std::function<std::vector<TIFF*>(int count)>;

// The chunks (strips or tiles) of a chunkW x chunkH grid that a rectangle of stored pixels touches.
struct ChunkRange {
    uint32_t across0, across1, down0, down1;  // [across0, across1) x [down0, down1)
};
ChunkRange ChunksOver(const QRect& r, uint32_t chunkW, uint32_t chunkH);

void NoteMissing(const Note& note, bool tiled);

class SampleRows {
public:
    // x, y: the first pixel's place on the page; planes[i] + first: that pixel's samples.
    using Visit = std::function<void(int x, int y, const uint8_t* const* planes, size_t first, size_t count)>;

    SampleRows(TIFF* tif, const Note& note, const Layout& layout)
        : m_tif(tif), m_note(note), m_l(layout), m_reader(tif, m_l) {}
    SampleRows(const SampleRows&) = delete;
    SampleRows& operator=(const SampleRows&) = delete;

    const Layout& layout() const { return m_l; }
    // Whether strips too long to decode whole make every row depend on those above it.
    bool StreamsRows() const { return !m_l.tiled && BigStrips(); }

    // Calls visit for every stored row of `area` that decodes, with the row's pixels that
    // lie in the area: strips in row order, tiles one after the other. False when stopped.
    bool ForEach(const QRect& area, std::stop_token stop, const MoreHandles& more, const Visit& visit);

private:
    bool BigStrips() const;
    bool StreamStrips(const QRect& area, std::stop_token stop, const MoreHandles& more, const Visit& visit);

    TIFF* m_tif;
    Note m_note;
    const Layout m_l;
    ChunkReader m_reader;
    std::vector<std::vector<uint8_t>> m_buffers;
};

// The actual range of the page's colour values, as `composer` reads them; nothing when
// stopped. A page without values, or with one value only, gets a range around it.
std::optional<ValueRange> ScanRange(SampleRows& rows, RowComposer& composer, std::stop_token stop);

// The values the colour samples of the handle's current directory are shown over, black to
// white (white to black for min-is-white and inks), as the viewer scales them: their nominal
// or tagged range, or the page's actual one, which is scanned only when `scan` (a whole
// decode). Nothing for palettes, pages shown through libtiff's colour conversion and pages
// the viewer cannot lay out.
std::optional<ValueRange> ShownValueRange(TIFF* tif, bool scan);

// Whether the viewer shows pages of this kind through libtiff's colour conversion.
bool NeedsRgbaInterface(uint16_t photometric, uint16_t compression);

}  // namespace nv::tiffdetail
