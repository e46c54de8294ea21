/*
 * Decodes a region of a TIFF directory into the pixels of a pyramid level. Make picks one of three
 * decoders: JPEG decoded at reduced size, libtiff's RGBA conversion, or samples composed row by
 * row. In each, Decode sets up a LevelBuilder for the request, asks it which source area is
 * needed, feeds it the rows found there and calls Finish to deliver what remains. Data that cannot
 * be read is left out and so shows as white. SurveyChunks separately looks up which strips and
 * tiles have data in the file.
 */
#include "TiffRegion.h"

#include "ChunkData.h"
#include "JpegScaled.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace nv::tiffdetail {
namespace {

constexpr QRgb kWhite = 0xFFFFFFFFu;

// ---------------------------------------------------------------------------------------
// Samples through libtiff's codecs, composed by RowComposer.

class SampleDecoder final : public DirectoryDecoder {
public:
    // Members are initialised in the order of their declaration: the composer takes m_l and
    // m_colour, and the rows take m_l, so these two must stay declared ahead of them.
    SampleDecoder(TIFF* tif, const Note& note, const Layout& layout)
        : DirectoryDecoder(tif, note),
          m_l(layout),
          m_colour(ReadColour(tif, m_l, m_note)),
          m_composer(m_l, m_colour),
          m_rows(tif, m_note, m_l) {
        m_width = m_l.width, m_height = m_l.height, m_chunkW = m_l.chunkW, m_chunkH = m_l.chunkH;
        m_tiled = m_l.tiled;
        m_format = m_composer.Format();
    }

    bool StreamsRows() const override { return m_rows.StreamsRows(); }
    bool NeedsRange() const override { return m_colour.needsRange; }

    std::optional<ValueRange> ScanRange(std::stop_token stop) override {
        // The qualifier is needed because inside the class the plain name finds this method rather
        // than the free function.
        return tiffdetail::ScanRange(m_rows, m_composer, stop);
    }
    void SetRange(const ValueRange& range) override { m_colour.colour = Scale::Range(range.lo, range.hi); }

    uint64_t Decode(const RegionRequest& request, const MoreHandles& more) override {
        // Bands need source rows in increasing order. Tiles side by side cover the same rows again
        // and again, so a tiled page is built in one piece and delivered by Finish.
        const bool inRows = !m_tiled && request.bandRows > 0;
        LevelBuilder builder(request.area, request.shift, int(m_width), int(m_height), m_format, inRows,
                             request.bandRows, request.deliver);
        uint64_t rows = 0;
        std::vector<QRgb> line;
        // Bilevel rows summed straight from their bits for the coarse levels.
        const bool bilevel = m_l.bps == 1 && m_l.spp == 1 && m_l.alpha < 0 && m_l.format == SAMPLEFORMAT_UINT &&
                             (m_l.model == Model::Grey || m_l.model == Model::InvertedGrey);
        // In the Grey model a set bit is white; in the inverted one it is black.
        const QRgb one = m_l.model == Model::Grey ? kWhite : qRgb(0, 0, 0);
        const QRgb zero = m_l.model == Model::Grey ? qRgb(0, 0, 0) : kWhite;
        const bool done =
            m_rows.ForEach(builder.SourceArea(), request.stop, more,
                           [&](int x, int y, const uint8_t* const* planes, size_t first, size_t count) {
                               ++rows;
                               // Uniform spans are kept out of AddBits even on bilevel pages,
                               // because AddUniform joins equal rows into a run that is summed
                               // once. At the source's own scale BitsFit is false and the bits are
                               // composed into colours below.
                               if (bilevel && builder.BitsFit() && !m_composer.Uniform(planes, first, count)) {
                                   builder.AddBits(x, y, planes[0], first, int(count), one, zero);
                               } else if (m_composer.Uniform(planes, first, count)) {
                                   QRgb colour;
                                   // The samples are all equal, so composing one pixel gives the
                                   // colour of the span.
                                   m_composer.Compose(planes, first, 1, &colour);
                                   builder.AddUniform(x, y, colour, int(count));
                               } else if (QRgb* direct = builder.Direct(x, y)) {
                                   // Written straight into the band, with no clipping by the
                                   // builder: the span must end inside the source area that was
                                   // passed to ForEach.
                                   m_composer.Compose(planes, first, count, direct);
                               } else {
                                   // The pixels need averaging, so they go through a buffer that
                                   // is reused from row to row.
                                   line.resize(count);
                                   m_composer.Compose(planes, first, count, line.data());
                                   builder.Add(x, y, line.data(), int(count));
                               }
                           });
        // When ForEach does not complete, the band in progress is not delivered; bands passed on
        // earlier stay as they are.
        if (done) builder.Finish();
        return rows;
    }

private:
    const Layout m_l;
    Colour m_colour;
    RowComposer m_composer;
    SampleRows m_rows;
};

// ---------------------------------------------------------------------------------------
// JPEG strips and tiles of 8-bit grey, RGB or YCbCr, decoded by libjpeg-turbo at a reduced
// size for the coarse levels.

class JpegDecoder final : public DirectoryDecoder {
public:
    JpegDecoder(TIFF* tif, const Note& note, const Layout& layout, const std::vector<uint8_t>& tables,
                JpegStreams::Space space)
        : DirectoryDecoder(tif, note), m_l(layout), m_reader(tif, m_l), m_streams(tables.data(), tables.size(), space) {
        m_width = m_l.width, m_height = m_l.height, m_chunkW = m_l.chunkW, m_chunkH = m_l.chunkH;
        m_tiled = m_l.tiled;
    }

    uint64_t Decode(const RegionRequest& request, const MoreHandles&) override {
        // Scaling while decoding needs strips and tiles on the scaled grid.
        int scaled = std::min(request.shift, 3);
        // Every strip or tile has to start on a whole scaled pixel, or neighbours would not meet.
        // Strips 100 rows high do not divide by 8 but do by 4, so scaled drops from 3 to 2. The
        // width matters for tiles alone, as strips start at column 0.
        while (scaled > 0 && ((m_l.chunkH % (1u << scaled)) != 0 || (m_tiled && (m_l.chunkW % (1u << scaled)) != 0)))
            --scaled;
        // Rounded up, so a partly filled last column or row is kept: 1001 pixels at an eighth
        // become 126. From here on the builder treats this reduced page as its source.
        const int sourceW = int((uint64_t(m_width) + (1u << scaled) - 1) >> scaled);
        const int sourceH = int((uint64_t(m_height) + (1u << scaled) - 1) >> scaled);
        const bool inRows = !m_tiled && request.bandRows > 0;
        LevelBuilder builder(request.area, request.shift - scaled, sourceW, sourceH, m_format, inRows, request.bandRows,
                             request.deliver);
        const QRect area = builder.SourceArea();
        if (area.isEmpty()) {
            builder.Finish();
            return 0;
        }
        // Back to full-size pixels, in which strips and tiles are laid out. Because of the
        // rounding above this can pass the page edge (126 << 3 is 1008 for a page of 1001), hence
        // the intersection below.
        const QRect stored(area.x() << scaled, area.y() << scaled, area.width() << scaled, area.height() << scaled);
        const ChunkRange range =
            ChunksOver(stored.intersected(QRect(0, 0, int(m_width), int(m_height))), m_l.chunkW, m_l.chunkH);
        uint64_t rows = 0;
        for (uint32_t down = range.down0; down < range.down1; ++down) {
            for (uint32_t across = range.across0; across < range.across1; ++across) {
                // Leaves without Finish, so a stopped request does not deliver its unfinished part
                // as if it were blank.
                if (request.stop.stop_requested()) return rows;
                const uint32_t index = m_reader.Index(across, down, 0);
                if (!m_reader.HasData(index)) {
                    NoteMissing(m_note, m_tiled);
                    continue;
                }
                // Called first without a buffer to learn the size, then again to read. m_raw grows
                // when needed and is never shrunk, so it may be longer than this chunk; `size`
                // tells how much of it counts.
                const uint64_t size = m_reader.FileBytes(index, 0, uint64_t(kMaxAlloc), nullptr);
                if (m_raw.size() < size) m_raw.resize(size);
                // An empty or short read skips the chunk, whose pixels then count as missing.
                if (size == 0 || m_reader.FileBytes(index, 0, size, m_raw.data()) != size) continue;
                // The shifts lose nothing down the page or across tiles, thanks to the choice of
                // scaled.
                const int ox = int((across * m_l.chunkW) >> scaled);
                const int oy = int((down * m_l.chunkH) >> scaled);
                QString error;
                const bool ok = m_streams.Decode(
                    m_raw.data(), size, scaled,
                    [&](int y, const QRgb* pixels, int width) {
                        // Rows come numbered from the top of the chunk. Those above the area are
                        // passed over, while the first one below it returns false, since nothing
                        // further down is needed; a stop request returns false too.
                        const int sy = oy + y;
                        if (sy > area.bottom()) return false;
                        if (sy < area.top()) return true;
                        // A tile may reach beyond the area or the page; Add drops the columns
                        // outside.
                        builder.Add(ox, sy, pixels, width);
                        ++rows;
                        return !request.stop.stop_requested();
                    },
                    &error);
                // A chunk that fails is noted and the loop goes on. Rows it gave before failing
                // stay in the sums.
                if (!ok || !error.isEmpty()) m_note(QStringLiteral("Decode: %1").arg(error));
            }
        }
        if (!request.stop.stop_requested()) builder.Finish();
        return rows;
    }

private:
    const Layout m_l;
    ChunkReader m_reader;
    JpegStreams m_streams;
    std::vector<uint8_t> m_raw;
};

// ---------------------------------------------------------------------------------------
// libtiff's own colour conversion, for YCbCr, CIE L*a*b*, LogLuv and old-style JPEG.

class RgbaDecoder final : public DirectoryDecoder {
public:
    RgbaDecoder(TIFF* tif, const Note& note, uint32_t width, uint32_t height) : DirectoryDecoder(tif, note) {
        m_width = width, m_height = height;
        m_tiled = TIFFIsTiled(tif);
        if (m_tiled) {
            TIFFGetField(tif, TIFFTAG_TILEWIDTH, &m_chunkW);
            TIFFGetField(tif, TIFFTAG_TILELENGTH, &m_chunkH);
        } else {
            m_chunkW = width;
            // Without the tag, libtiff's default is the largest 32-bit value, meaning one strip
            // for the whole page; the clamp below brings it down to the height.
            TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &m_chunkH);
        }
        // Needs width and height of at least 1, which Make checks first. The lower bound also
        // keeps Decode from taking a remainder by zero.
        m_chunkW = std::clamp<uint32_t>(m_chunkW, 1, width);
        m_chunkH = std::clamp<uint32_t>(m_chunkH, 1, height);
        uint16_t extra = 0;
        uint16_t* types = nullptr;
        TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extra, &types);
        // libtiff's RGBA interface returns colours already multiplied by alpha, which is what this
        // format expects.
        m_format = extra > 0 ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    }

    uint64_t Decode(const RegionRequest& request, const MoreHandles&) override {
        const bool inRows = !m_tiled && request.bandRows > 0;
        LevelBuilder builder(request.area, request.shift, int(m_width), int(m_height), m_format, inRows,
                             request.bandRows, request.deliver);
        const QRect area = builder.SourceArea();
        uint64_t rows = 0;
        char message[1024] = {};
        TIFFRGBAImage rgba{};
        // An empty area is tested first, so TIFFRGBAImageBegin is not called for it. Either way
        // the builder still delivers its area, all white.
        if (area.isEmpty() || !TIFFRGBAImageBegin(&rgba, m_tif, 1, message)) {
            if (!area.isEmpty()) m_note(QStringLiteral("TIFFRGBAImageBegin: %1").arg(QString::fromUtf8(message)));
            builder.Finish();
            return 0;
        }
        // Declared after Begin has succeeded, so TIFFRGBAImageEnd runs on every later way out,
        // including the return on a stop request.
        struct End {
            TIFFRGBAImage* image;
            ~End() { TIFFRGBAImageEnd(image); }
        } end{&rgba};
        // The stored raster, top row first: the Orientation tag is applied when drawing.
        rgba.req_orientation = ORIENTATION_TOPLEFT;
        // With the requested and the actual orientation equal, libtiff has no reason to flip the
        // raster.
        rgba.orientation = ORIENTATION_TOPLEFT;
        const bool alpha = rgba.alpha != 0;
        const uint32_t width = uint32_t(area.width());
        for (uint32_t y = uint32_t(area.top()); y <= uint32_t(area.bottom());) {
            if (request.stop.stop_requested()) return rows;
            // Each step ends at a strip or tile boundary, so no row of chunks is decoded for two
            // bands. With chunks 16 high and rows 10 to 40 wanted, the bands are 10 to 15, 16 to
            // 31 and 32 to 40.
            const uint32_t band = std::min(m_chunkH - y % m_chunkH, uint32_t(area.bottom()) + 1 - y);
            m_raster.resize(size_t(width) * band);
            rgba.row_offset = int(y);
            rgba.col_offset = area.left();
            // If this band fails, nothing is added for it and the loop carries on with the next.
            if (TIFFRGBAImageGet(&rgba, m_raster.data(), width, band)) {
                for (uint32_t r = 0; r < band; ++r) {
                    uint32_t* row = m_raster.data() + size_t(r) * width;
                    for (uint32_t x = 0; x < width; ++x) {
                        // libtiff packs red in the lowest byte and QRgb has blue there, so each
                        // pixel is repacked in place. Without alpha, qRgb makes it opaque.
                        const uint32_t v = row[x];
                        row[x] = alpha ? qRgba(TIFFGetR(v), TIFFGetG(v), TIFFGetB(v), TIFFGetA(v))
                                       : qRgb(TIFFGetR(v), TIFFGetG(v), TIFFGetB(v));
                    }
                    builder.Add(area.left(), int(y + r), row, int(width));
                    ++rows;
                }
            }
            y += band;
        }
        builder.Finish();
        return rows;
    }

private:
    std::vector<uint32_t> m_raster;
};

// JPEG pages libjpeg-turbo decodes straight to colours; nullopt for the others.
std::optional<JpegStreams::Space> PlainJpeg(TIFF* tif, const Layout& l) {
    if (l.compression != COMPRESSION_JPEG || l.bps != 8 || l.separate || l.format != SAMPLEFORMAT_UINT) return {};
    uint16_t extra = 0;
    uint16_t* types = nullptr;
    TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extra, &types);
    if (extra != 0) return {};
    if (l.spp == 1 && l.photometric == PHOTOMETRIC_MINISBLACK) return JpegStreams::Space::Grey;
    if (l.spp == 3 && l.photometric == PHOTOMETRIC_RGB) return JpegStreams::Space::Rgb;
    if (l.spp == 3 && l.photometric == PHOTOMETRIC_YCBCR) return JpegStreams::Space::YCbCr;
    return {};
}

}  // namespace

DirectoryDecoder::ChunkSurvey DirectoryDecoder::SurveyChunks(uint32_t limit) const {
    ChunkSurvey survey;
    const uint32_t count = m_tiled ? TIFFNumberOfTiles(m_tif) : TIFFNumberOfStrips(m_tif);
    // False when there are more chunks than `limit`, so the caller can tell that withData covers
    // just the first of them.
    survey.searchedAll = count <= limit;
    // A chunk size of zero would divide by zero below.
    if (m_chunkW == 0 || m_chunkH == 0) return survey;
    const uint64_t across = (uint64_t(m_width) + m_chunkW - 1) / m_chunkW;
    const uint64_t down = (uint64_t(m_height) + m_chunkH - 1) / m_chunkH;
    const uint64_t size = uint64_t(TIFFGetSizeProc(m_tif)(TIFFClientdata(m_tif)));
    const QRect page(0, 0, int(m_width), int(m_height));
    for (uint32_t i = 0; i < std::min(count, limit); ++i) {
        int err = 0;
        const uint64_t offset = TIFFGetStrileOffsetWithErr(m_tif, i, &err);
        const uint64_t bytes = err ? 0 : TIFFGetStrileByteCountWithErr(m_tif, i, &err);
        if (err || offset == 0 || bytes == 0) continue;  // absent: a sparse file's blank
        // The directory promises data beyond the end of the file. The chunk is flagged and left
        // out of withData.
        if (offset >= size) {
            survey.pastEnd = true;
            continue;
        }
        // With separate planes the indices run through the whole page once per plane, so the
        // remainder gives the place within a plane. With 3 across and 2 down, index 8 becomes 2,
        // the third chunk of the top row. The same rectangle can thus be listed once for each
        // plane.
        const uint64_t j = i % (across * down);
        const QRect chunk(int(j % across * m_chunkW), int(j / across * m_chunkH), int(m_chunkW), int(m_chunkH));
        survey.withData.push_back(chunk.intersected(page));
    }
    return survey;
}

// Tries the most specific decoder first. Plain JPEG has to be tested before the RGBA interface,
// which would otherwise be asked about such pages without the reduced-size decoding. Returns null
// when no decoder takes the page.
std::unique_ptr<DirectoryDecoder> DirectoryDecoder::Make(TIFF* tif, const Note& note) {
    LoadChunkPlaces(tif);
    uint16_t compression = COMPRESSION_NONE, photometric = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    // libtiff's libdeflate path can report success on a strip it left partly unwritten;
    // zlib decodes such strips right.
    if (compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE)
        TIFFSetField(tif, TIFFTAG_DEFLATE_SUBCODEC, DEFLATE_SUBCODEC_ZLIB);

    Layout layout;
    // Messages are dropped at this point, because a layout that cannot be read is no failure if
    // the RGBA interface takes the page.
    const bool laidOut = ReadLayout(tif, &layout, [](const QString&) {});
    if (laidOut) {
        if (const auto space = PlainJpeg(tif, layout)) {
            uint32_t size = 0;
            void* tables = nullptr;
            // The tables belong to libtiff, so their bytes are copied. A file without the tag
            // passes an empty vector.
            std::vector<uint8_t> bytes;
            if (TIFFGetField(tif, TIFFTAG_JPEGTABLES, &size, &tables) && tables && size > 0)
                bytes.assign(static_cast<const uint8_t*>(tables), static_cast<const uint8_t*>(tables) + size);
            return std::make_unique<JpegDecoder>(tif, note, layout, bytes, *space);
        }
    }
    if (NeedsRgbaInterface(photometric, compression)) {
        char message[1024] = {};
        uint32_t width = 0, height = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
        if (width > 0 && height > 0 && TIFFRGBAImageOK(tif, message))
            return std::make_unique<RgbaDecoder>(tif, note, width, height);
        // Noted, but not final: if the layout was read, the sample decoder still gets its turn.
        note(QStringLiteral("TIFFRGBAImageOK: %1").arg(QString::fromUtf8(message)));
    }
    if (!laidOut) {
        ReadLayout(tif, &layout, note);  // again, for its message
        return nullptr;
    }
    return std::make_unique<SampleDecoder>(tif, note, layout);
}

}  // namespace nv::tiffdetail
