#pragma once

// Internal to the TIFF reader: builds a rectangle of one level of the pyramid from decoded
// pixels at a finer scale, by averaging (a box filter). Pixels the source never delivers
// (missing or broken strips and tiles) count as white.

#include <QImage>
#include <QRect>

#include <cstdint>
#include <functional>
#include <vector>

namespace nv::tiffdetail {

class LevelBuilder {
public:
    // Receives a finished band of the area, with the position of its top-left pixel in
    // the level.
    using Deliver = std::function<void(const QImage& band, QPoint origin)>;

    // area: the level pixels to build. shift: the level is 2^shift times coarser than the
    // source pixels, whose page is sourceWidth x sourceHeight. With `inRows`, source rows
    // arrive in increasing order and the area is delivered in bands of `bandRows` rows as
    // they are done; otherwise in one piece by Finish.
    LevelBuilder(const QRect& area, int shift, int sourceWidth, int sourceHeight, QImage::Format format, bool inRows,
                 int bandRows, Deliver deliver);

    // The source area that the level area stands for, in source pixels.
    QRect SourceArea() const { return m_sourceArea; }

    // Source pixels (x, y) .. (x + count - 1, y); the part outside the area is ignored.
    void Add(int x, int y, const QRgb* pixels, int count);
    // `count` source pixels of one colour from (x, y).
    void AddUniform(int x, int y, QRgb colour, int count);
    // Bilevel source pixels, one bit each (most significant first) from bit `first` of
    // `bits`, set bits showing `one` and clear bits `zero`. Only when BitsFit().
    void AddBits(int x, int y, const uint8_t* bits, size_t first, int count, QRgb one, QRgb zero);
    // Whether bits can be summed as they are: on every level coarser than the source.
    bool BitsFit() const { return m_shift > 0; }
    // Where pixels for source row y from x go when the level is the source's own scale;
    // null otherwise or outside. The caller writes up to the area's right edge.
    QRgb* Direct(int x, int y);

    // Delivers what is not delivered yet.
    void Finish();

    QImage::Format Format() const { return m_format; }

private:
    void StartBand(int top);
    void MoveToRow(int levelY);
    void FlushRow();
    void FlushRun();
    // Where the sums of level row levelY start.
    uint64_t* SumsOf(int levelY);
    uint64_t* CountsOf(int levelY);
    void FlushArea();
    // The colour of level pixel (levelX, levelY) from its sums, counts and bits at `i`.
    QRgb Colour(size_t i, int levelX, int levelY);
    void UseBitColours(QRgb one, QRgb zero);
    uint64_t Count(int levelX, int levelY) const;
    QRgb Average(const uint64_t* sums, uint64_t got, uint64_t expected) const;

    const QRect m_area;
    const int m_shift;
    const int m_sourceWidth, m_sourceHeight;
    const QImage::Format m_format;
    const bool m_inRows;
    const int m_bandRows;
    const Deliver m_deliver;
    QRect m_sourceArea;

    QImage m_band;      // level pixels being built: one band, or the whole area
    int m_bandTop = 0;  // level row of m_band's first row
    bool m_delivered = false;
    int m_rowY = -1;                 // level row being summed (in rows), -1 before the first
    std::vector<uint64_t> m_sums;    // 4 per level pixel of the summed row or area
    std::vector<uint64_t> m_counts;  // source pixels received per level pixel

    // Bilevel rows, the inner loop of a fax page's first paint, are counted apart: set bits
    // and bits received per level pixel (same layout as m_counts), shown in m_one and m_zero,
    // and made colours once per level pixel, from m_shades where the pixel is whole.
    std::vector<uint32_t> m_ones;
    std::vector<uint32_t> m_bits;
    QRgb m_one = 0, m_zero = 0;
    bool m_bitColours = false;
    std::vector<QRgb> m_shades;  // a whole level pixel's colour by its set bits

    // Blank rows come in long runs (the empty part of a page, rows a file does not hold):
    // one source row after the other of the same colour and columns, summed once.
    struct Run {
        bool active = false;
        int from = 0, to = 0, y = 0, rows = 0;
        QRgb colour = 0;
    } m_run;
};

}  // namespace nv::tiffdetail
