#pragma once

// Internal to the TIFF reader: decodes rectangles of the levels of one directory (a page,
// or a reduced image of it) on one libtiff handle.

#include "LevelBuilder.h"
#include "ReadRows.h"
#include "ReadSamples.h"

#include <tiffio.h>

#include <memory>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

namespace nv::tiffdetail {

struct RegionRequest {
    int shift = 0;     // the level is 2^shift times coarser than the directory's pixels
    QRect area;        // level pixels to decode
    int bandRows = 0;  // deliver in bands of this many rows as they are done (strips); 0: whole
    LevelBuilder::Deliver deliver;
    std::stop_token stop;
};

class DirectoryDecoder {
public:
    using MoreHandles = tiffdetail::MoreHandles;

    // Sets up decoding of the handle's current directory; null (with a message) when
    // its layout cannot be decoded.
    static std::unique_ptr<DirectoryDecoder> Make(TIFF* tif, const Note& note);
    virtual ~DirectoryDecoder() = default;

    uint32_t Width() const { return m_width; }
    uint32_t Height() const { return m_height; }
    // The rows of strips (or tiles) the directory is cut into, for partitioning work.
    uint32_t ChunkWidth() const { return m_chunkW; }
    uint32_t ChunkHeight() const { return m_chunkH; }
    bool Tiled() const { return m_tiled; }
    // Whether strips too long to decode whole make every row depend on those above it.
    virtual bool StreamsRows() const { return false; }
    QImage::Format Format() const { return m_format; }

    // What the first `limit` strips or tiles hold: the places (stored pixels) of those with
    // data, whether some lie past the end of the file, and whether those were all of them.
    struct ChunkSurvey {
        std::vector<QRect> withData;
        bool pastEnd = false;
        bool searchedAll = true;
    };
    ChunkSurvey SurveyChunks(uint32_t limit) const;

    // The page's value range must be given before decoding when this says so.
    virtual bool NeedsRange() const { return false; }
    virtual std::optional<ValueRange> ScanRange(std::stop_token) { return ValueRange{}; }
    virtual void SetRange(const ValueRange&) {}

    // Decodes the request's area; returns how many source rows yielded pixels. What
    // could not be decoded is white.
    virtual uint64_t Decode(const RegionRequest& request, const MoreHandles& more) = 0;

protected:
    DirectoryDecoder(TIFF* tif, const Note& note) : m_tif(tif), m_note(note) {}
    TIFF* m_tif;
    Note m_note;
    uint32_t m_width = 0, m_height = 0, m_chunkW = 0, m_chunkH = 0;
    bool m_tiled = false;
    QImage::Format m_format = QImage::Format_RGB32;
};

}  // namespace nv::tiffdetail
