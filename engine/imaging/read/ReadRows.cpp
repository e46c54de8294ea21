/*
 * Walks the stored rows of a TIFF directory's samples that fall in a rectangle and derives from
 * them the value range the page is shown over. ForEach decodes chunk by chunk into one buffer per
 * plane, or hands over to row-by-row decoding when compressed strips are too big to hold. Either
 * way the visitor gets pointers into buffers that the next chunk or row overwrites, so it must use
 * or copy the samples before it returns. ShownValueRange settles what it can from the tags and
 * only then runs ScanRange, which feeds each visited row to a RowComposer.
 */
#include "ReadRows.h"

#include <algorithm>
#include <cmath>

namespace nv::tiffdetail {

void NoteMissing(const Note& note, bool tiled) {
    note(QStringLiteral("Decode: %1 without data are shown white").arg(tiled ? "tiles" : "strips"));
}

// QRect's right and bottom are inclusive, hence the + 1 for the exclusive ends: with chunkW 256,
// columns 300 to 511 give [1, 2), and 300 to 512 give [1, 3). The rectangle must not be empty or
// have negative edges, since these are cast to unsigned.
ChunkRange ChunksOver(const QRect& r, uint32_t chunkW, uint32_t chunkH) {
    return {uint32_t(r.left()) / chunkW, uint32_t(r.right()) / chunkW + 1, uint32_t(r.top()) / chunkH,
            uint32_t(r.bottom()) / chunkH + 1};
}

bool SampleRows::ForEach(const QRect& area, std::stop_token stop, const MoreHandles& more, const Visit& visit) {
    if (area.isEmpty()) return true;
    const std::vector<int> planes = m_l.Planes();
    const size_t n = planes.size();
    const ChunkRange range = ChunksOver(area, m_l.chunkW, m_l.chunkH);
    std::vector<const uint8_t*> rowPointers(n);
    if (!m_l.tiled && BigStrips()) return StreamStrips(area, stop, more, visit);
    if (m_buffers.size() != n) m_buffers.assign(n, std::vector<uint8_t>());
    for (uint32_t down = range.down0; down < range.down1; ++down) {
        for (uint32_t across = range.across0; across < range.across1; ++across) {
            if (stop.stop_requested()) return false;
            const uint32_t x0 = across * m_l.chunkW, y0 = down * m_l.chunkH;
            const uint32_t rows = std::min(m_l.chunkH, m_l.height - y0);
            std::vector<uint32_t> indices(n);
            bool present = true;
            for (size_t i = 0; i < n; ++i) {
                indices[i] = m_reader.Index(across, down, planes[i]);
                present = present && m_reader.HasData(indices[i]);
            }
            // A chunk missing in just one plane is skipped in all of them, because visit takes a
            // pointer for every plane.
            if (!present) {
                NoteMissing(m_note, m_l.tiled);
                continue;
            }
            // Only the rows the area needs, when the chunk can be cut short: strips.
            const uint32_t last = uint32_t(area.bottom()) - y0 + 1;
            // For example, with strips of 64 rows and an area ending at row 99, the strip at y0 =
            // 64 needs 36 rows.
            const uint32_t needed = m_l.tiled ? rows : std::min(rows, last);
            uint32_t valid = needed;
            for (size_t i = 0; i < n; ++i) {
                std::vector<uint8_t>& buffer = m_buffers[i];
                if (buffer.size() < m_l.chunkBytes + 8) buffer.assign(m_l.chunkBytes + 8, 0);
                // The shortest plane sets valid, so a row is visited only if every plane delivered
                // it.
                valid = std::min(valid, m_reader.Read(indices[i], m_l.compression == COMPRESSION_NONE ? needed : rows,
                                                      buffer.data()));
                rowPointers[i] = buffer.data();
            }
            const uint32_t cols = std::min(m_l.chunkW, m_l.width - x0);
            // Signed 64-bit arithmetic lets the difference go negative before it is clamped. With
            // tiles 256 wide and an area of columns 300 to 599, the tile at 256 gives 44 to 256
            // and the tile at 512 gives 0 to 88.
            const uint32_t from = uint32_t(std::max<qint64>(0, area.left() - qint64(x0)));
            const uint32_t to = uint32_t(std::min<qint64>(cols, qint64(area.right()) + 1 - x0));
            const uint32_t top = uint32_t(std::max<qint64>(0, area.top() - qint64(y0)));
            for (uint32_t r = top; r < std::min(valid, last); ++r) {
                if ((r & 63) == 63 && stop.stop_requested()) return false;
                std::vector<const uint8_t*> row(n);
                for (size_t i = 0; i < n; ++i) row[i] = rowPointers[i] + r * m_l.rowBytes;
                visit(int(x0 + from), int(y0 + r), row.data(), from, to - from);
            }
        }
    }
    return true;
}

// Strips too long to hold, decoded row by row through one handle per plane.
bool SampleRows::StreamStrips(const QRect& area, std::stop_token stop, const MoreHandles& more, const Visit& visit) {
    const std::vector<int> planes = m_l.Planes();
    // The first plane uses the reader's own handle, so only the other planes need extra ones.
    std::vector<TIFF*> handles{m_tif};
    if (planes.size() > 1) {
        const std::vector<TIFF*> extra = more ? more(int(planes.size() - 1)) : std::vector<TIFF*>();
        // Returning true means finished without rows; false is kept for a requested stop.
        if (extra.size() + 1 < planes.size()) {
            m_note(QStringLiteral("Decode: cannot read the planes of long strips side by side"));
            return true;
        }
        handles.insert(handles.end(), extra.begin(), extra.end());
    }
    StripRows strips(handles, m_l);
    std::vector<std::vector<uint8_t>> buffers(planes.size(), std::vector<uint8_t>(m_l.rowBytes + 8));
    std::vector<uint8_t*> pointers(planes.size());
    for (size_t i = 0; i < planes.size(); ++i) pointers[i] = buffers[i].data();
    const uint32_t from = uint32_t(area.left());
    const uint32_t count = uint32_t(area.width());
    uint32_t skipStrip = UINT32_MAX;
    for (uint32_t y = uint32_t(area.top()); y <= uint32_t(area.bottom()); ++y) {
        if ((y & 63) == 0 && stop.stop_requested()) return false;
        const uint32_t strip = y / m_l.chunkH;
        if (strip == skipStrip) continue;
        // Presence is checked once per strip, on the first row wanted from it; skipStrip then
        // carries a negative answer over the strip's remaining rows.
        if (y == uint32_t(area.top()) || y % m_l.chunkH == 0) {
            bool present = true;
            for (int plane : planes) present = present && m_reader.HasData(m_reader.Index(0, strip, plane));
            if (!present) {
                NoteMissing(m_note, false);
                skipStrip = strip;
                continue;
            }
        }
        if (!strips.Row(y, pointers.data())) continue;
        visit(int(from), int(y), pointers.data(), from, count);
    }
    return true;
}

// Counts all planes together, as ForEach would hold a whole chunk of each at once. Uncompressed
// strips never count as big.
bool SampleRows::BigStrips() const {
    return m_l.compression != COMPRESSION_NONE && m_l.chunkBytes * m_l.Planes().size() > uint64_t(kMaxChunkBytes);
}

std::optional<ValueRange> ScanRange(SampleRows& rows, RowComposer& composer, std::stop_token stop) {
    double lo = HUGE_VAL, hi = -HUGE_VAL;
    const Layout& l = rows.layout();
    const bool done = rows.ForEach(QRect(0, 0, int(l.width), int(l.height)), stop, {},
                                   [&](int, int, const uint8_t* const* planes, size_t first, size_t count) {
                                       composer.Range(planes, first, count, lo, hi);
                                   });
    if (!done) return std::nullopt;
    // Still inverted when no value was seen, for instance when all chunks lack data.
    if (!(lo <= hi)) lo = 0, hi = 1;
    // Widens a single value so that the range is never empty: 5 becomes 0 to 5, 0 becomes 0 to 1,
    // and -3 becomes -3 to -2. lo must be changed first, as hi is computed from it.
    if (lo == hi) lo = std::min(lo, 0.0), hi = std::max(hi, lo + 1.0);
    return ValueRange{lo, hi};
}

bool NeedsRgbaInterface(uint16_t photometric, uint16_t compression) {
    switch (photometric) {
    case PHOTOMETRIC_YCBCR:
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
    case PHOTOMETRIC_ITULAB:
    case PHOTOMETRIC_LOGL:
    case PHOTOMETRIC_LOGLUV: return true;
    default: return compression == COMPRESSION_OJPEG;
    }
}

std::optional<ValueRange> ShownValueRange(TIFF* tif, bool scan) {
    const Note quiet = [](const QString&) {};
    Layout layout;
    if (!ReadLayout(tif, &layout, quiet) || layout.model == Model::Palette) return std::nullopt;
    Colour colour = ReadColour(tif, layout, quiet);
    if (!colour.needsRange) return ValueRange{colour.colour.lo, colour.colour.hi};
    if (!scan) return std::nullopt;
    // As the decoder is chosen: pages libtiff converts to colour are shown on its scale.
    uint16_t compression = COMPRESSION_NONE, photometric = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    char message[1024] = {};
    // Both conditions are needed: a page of such a kind that libtiff declines to convert is still
    // scanned below.
    if (NeedsRgbaInterface(photometric, compression) && TIFFRGBAImageOK(tif, message)) return std::nullopt;
    SampleRows rows(tif, quiet, layout);
    RowComposer composer(layout, colour);
    // An empty stop token never requests a stop, so this scan runs to its end.
    return ScanRange(rows, composer, {});
}

}  // namespace nv::tiffdetail
