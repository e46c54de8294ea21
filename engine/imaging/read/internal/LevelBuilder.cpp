/*
 * Turns source pixels into the averaged pixels of a coarser level. Spans arrive through Add,
 * AddUniform, AddBits or Direct, are clipped to the source area and are gathered in sums, bit
 * counts or a pending run. In row mode those buffers hold one level row, so MoveToRow settles the
 * old row and hands out finished bands before a new one starts; otherwise they cover the whole
 * area until Finish. A level pixel's colour is worked out once, when its row or area is flushed.
 * Source pixels that never came weigh in as white.
 */
#include "LevelBuilder.h"

#include <algorithm>
#include <array>

namespace nv::tiffdetail {

namespace {
constexpr QRgb kWhite = 0xFFFFFFFFu;

// Set bits of each byte: without a popcount instruction in the baseline instruction set,
// the compiler's own falls back to a library call per byte.
constexpr std::array<uint8_t, 256> kOnes = [] {
    std::array<uint8_t, 256> ones{};
    // A byte has the set bits of its upper seven plus its lowest one, and b >> 1 is already filled
    // in when b is reached. For b = 6 that is 0 + ones[3] = 2.
    for (int b = 0; b < 256; ++b) ones[size_t(b)] = uint8_t((b & 1) + ones[size_t(b >> 1)]);
    return ones;
}();

int Popcount(uint8_t byte) { return kOnes[byte]; }

// Set bits among `count` bits from bit `at` of `bits`, most significant bit first.
uint64_t CountOnes(const uint8_t* bits, size_t at, size_t count) {
    uint64_t ones = 0;
    // The partial byte the run starts in, whole bytes, then the partial byte it ends in.
    if (const size_t lead = at % 8; lead != 0 && count > 0) {
        const size_t take = std::min(count, 8 - lead);
        // Keeps `take` bits starting `lead` bits from the top. With lead = 3 and take = 2 it is
        // 0x1F & 0x7F8 = 0x18, the fourth and fifth bits. `take` stops a run that also ends inside
        // this byte.
        const auto mask = uint8_t((0xFFu >> lead) & (0xFFu << (8 - lead - take)));
        ones += uint64_t(Popcount(bits[at / 8] & mask));
        at += take;
        count -= take;
    }
    const uint8_t* byte = bits + at / 8;
    for (; count >= 8; count -= 8) ones += uint64_t(Popcount(*byte++));
    // The cast drops the high byte: for count = 3, 0xFF00 >> 3 is 0x1FE0, leaving 0xE0. The test
    // on count keeps a run that ends on a byte boundary from reading the byte after it.
    if (count > 0) ones += uint64_t(Popcount(*byte & uint8_t(0xFF00u >> count)));
    return ones;
}

// Set bits of each pair, and of each half, of a byte, most significant first, one count a byte.
constexpr std::array<uint32_t, 256> kPairOnes = [] {
    std::array<uint32_t, 256> packed{};
    for (uint32_t b = 0; b < 256; ++b)
        for (uint32_t k = 0; k < 4; ++k) packed[b] |= uint32_t(kOnes[(b >> (6 - 2 * k)) & 3]) << (8 * k);
    return packed;
}();
// Same order for halves: 0xB4 has three set bits in its high half and one in its low half, giving
// 0x0103.
constexpr std::array<uint32_t, 256> kHalfOnes = [] {
    std::array<uint32_t, 256> packed{};
    for (uint32_t b = 0; b < 256; ++b) packed[b] = uint32_t(kOnes[b >> 4]) | uint32_t(kOnes[b & 15]) << 8;
    return packed;
}();

// Adds `bits` pixels to the four channel sums, `ones` of them in `one` and the rest in `zero`.
void AddBitSums(uint64_t* sums, QRgb one, QRgb zero, uint64_t ones, uint64_t bits) {
    for (int k = 0; k < 4; ++k)
        sums[k] += ((one >> (8 * k)) & 0xFF) * ones + ((zero >> (8 * k)) & 0xFF) * (bits - ones);
}

// Bits are counted in 32 bits: levels up to 2^15 times coarser. Whole pixels of levels up to
// 2^6 times coarser take their colour from a table.
constexpr int kMostBitShift = 15;
// The table needs one entry for each possible number of set bits, so 4^6 + 1 = 4097 at this limit,
// and four times as many for each further step.
constexpr int kMostShadeShift = 6;

}  // namespace

// Scales the level area up in 64 bits, since a shifted coordinate may not fit an int, then clips
// it to the page. With x = 1, width 2, shift 3 and a page 20 wide, the source columns are 8 to 19:
// 24 is cut to 20. An area beyond the page gets an empty source area and stays white.
LevelBuilder::LevelBuilder(const QRect& area, int shift, int sourceWidth, int sourceHeight, QImage::Format format,
                           bool inRows, int bandRows, Deliver deliver)
    : m_area(area),
      m_shift(shift),
      m_sourceWidth(sourceWidth),
      m_sourceHeight(sourceHeight),
      m_format(format),
      m_inRows(inRows),
      m_bandRows(std::max(1, bandRows)),
      m_deliver(std::move(deliver)) {
    const qint64 x0 = qint64(area.x()) << shift;
    const qint64 y0 = qint64(area.y()) << shift;
    const qint64 x1 = std::min<qint64>((qint64(area.x()) + area.width()) << shift, sourceWidth);
    const qint64 y1 = std::min<qint64>((qint64(area.y()) + area.height()) << shift, sourceHeight);
    m_sourceArea = QRect(int(x0), int(y0), int(std::max<qint64>(0, x1 - x0)), int(std::max<qint64>(0, y1 - y0)));
    if (m_inRows) {
        StartBand(area.y());
        if (shift > 0) {
            m_sums.assign(size_t(area.width()) * 4, 0);
            m_counts.assign(size_t(area.width()), 0);
            // m_ones and m_bits stay empty at shift 0 and above the limit. Other methods test
            // m_bits.empty() to learn whether bits are counted apart, so both must be sized
            // together.
            if (shift <= kMostBitShift) {
                m_ones.assign(m_counts.size(), 0);
                m_bits.assign(m_counts.size(), 0);
            }
        }
    } else {
        m_bandTop = area.y();
        m_band = QImage(area.size(), format);
        m_band.fill(kWhite);
        if (shift > 0) {
            m_sums.assign(size_t(area.width()) * area.height() * 4, 0);
            m_counts.assign(size_t(area.width()) * area.height(), 0);
            if (shift <= kMostBitShift) {
                m_ones.assign(m_counts.size(), 0);
                m_bits.assign(m_counts.size(), 0);
            }
        }
    }
}

// The last band is cut to the rows left: 10 rows in bands of 4 start at 0, 4 and 8, the last with
// 2. Filling with white matters because flushing skips level pixels that received nothing.
void LevelBuilder::StartBand(int top) {
    m_bandTop = top;
    const int rows = std::min(m_bandRows, m_area.y() + m_area.height() - top);
    m_band = QImage(m_area.width(), std::max(rows, 1), m_format);
    m_band.fill(kWhite);
}

// Source pixels under one level pixel, less what hangs over the right or bottom edge of the page.
// At shift 2 on a page 10 wide, level column 2 spans 8 to 11 but counts 2.
uint64_t LevelBuilder::Count(int levelX, int levelY) const {
    const auto span = [this](int at, int extent) {
        const qint64 begin = qint64(at) << m_shift;
        return uint64_t(std::max<qint64>(0, std::min<qint64>((qint64(at) + 1) << m_shift, extent) - begin));
    };
    return span(levelX, m_sourceWidth) * span(levelY, m_sourceHeight);
}

// Each missing source pixel adds 255 to every channel, and half the total is added to round to
// nearest. One black pixel received out of four gives (0 + 765 + 2) / 4 = 191. If more arrived
// than expected, the divisor is what arrived, so a channel stays within 255. The early return
// avoids dividing by zero off the page.
QRgb LevelBuilder::Average(const uint64_t* sums, uint64_t got, uint64_t expected) const {
    if (expected == 0) return kWhite;
    const uint64_t missing = expected > got ? expected - got : 0;
    const uint64_t total = got + missing;
    const auto channel = [&](int i) { return int((sums[i] + 255 * missing + total / 2) / total); };
    // Sums hold blue, green, red, alpha in that order.
    return qRgba(channel(2), channel(1), channel(0), m_format == QImage::Format_RGB32 ? 255 : channel(3));
}

// In row mode the buffer has no row offset: it belongs to m_rowY, so a caller has to go through
// MoveToRow before writing to it.
uint64_t* LevelBuilder::SumsOf(int levelY) {
    return m_inRows ? m_sums.data() : m_sums.data() + size_t(levelY - m_area.y()) * m_area.width() * 4;
}

uint64_t* LevelBuilder::CountsOf(int levelY) {
    return m_inRows ? m_counts.data() : m_counts.data() + size_t(levelY - m_area.y()) * m_area.width();
}

// Adds the pending run to the buffers, its rows in one multiplication. This works because
// AddUniform ends a run at a level row boundary, so a single levelY holds for all its rows.
void LevelBuilder::FlushRun() {
    if (!m_run.active) return;
    m_run.active = false;
    const int levelY = m_run.y >> m_shift;
    uint64_t* sums = SumsOf(levelY);
    uint64_t* counts = CountsOf(levelY);
    const QRgb colour = m_run.colour;
    // Blank rows of a bilevel page are counted with its bits.
    if (m_bitColours && (colour == m_one || colour == m_zero)) {
        const size_t row = m_inRows ? 0 : size_t(levelY - m_area.y()) * size_t(m_area.width());
        // The run is cut at level pixel boundaries. At shift 2, columns 2 to 8 give 2 columns to
        // level pixel 0, 4 to pixel 1 and 1 to pixel 2, each times the run's rows.
        for (int levelX = m_run.from >> m_shift; levelX <= (m_run.to - 1) >> m_shift; ++levelX) {
            const qint64 begin = std::max<qint64>(m_run.from, qint64(levelX) << m_shift);
            const qint64 end = std::min<qint64>(m_run.to, (qint64(levelX) + 1) << m_shift);
            const auto n = uint32_t(uint64_t(end - begin) * uint64_t(m_run.rows));
            const size_t i = row + size_t(levelX - m_area.x());
            if (colour == m_one) m_ones[i] += n;
            m_bits[i] += n;
        }
        return;
    }
    const uint64_t c[4] = {colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF, colour >> 24};
    for (int levelX = m_run.from >> m_shift; levelX <= (m_run.to - 1) >> m_shift; ++levelX) {
        const qint64 begin = std::max<qint64>(m_run.from, qint64(levelX) << m_shift);
        const qint64 end = std::min<qint64>(m_run.to, (qint64(levelX) + 1) << m_shift);
        const uint64_t n = uint64_t(end - begin) * uint64_t(m_run.rows);
        const size_t i = size_t(levelX - m_area.x());
        for (int k = 0; k < 4; ++k) sums[i * 4 + k] += c[k] * n;
        counts[i] += n;
    }
}

// The order matters: the pending run belongs to the old row, so it is added first; the old row is
// then written into m_band; after that the band may be delivered and replaced. Level rows must not
// go backwards, since a delivered band is gone.
void LevelBuilder::MoveToRow(int levelY) {
    if (levelY == m_rowY) return;
    FlushRun();
    if (m_shift > 0 && m_rowY >= 0) FlushRow();
    // Bands before the new row are done.
    while (levelY >= m_bandTop + m_band.height() && m_bandTop + m_band.height() < m_area.y() + m_area.height()) {
        m_deliver(m_band, QPoint(m_area.x(), m_bandTop));
        StartBand(m_bandTop + m_band.height());
    }
    m_rowY = levelY;
}

// Mixes the bits into the sums in place, so calling it twice for the same level pixel would count
// them twice. FlushRow clears the buffers afterwards, and FlushArea runs once, from Finish.
QRgb LevelBuilder::Colour(size_t i, int levelX, int levelY) {
    uint64_t* sums = &m_sums[i * 4];
    uint64_t got = m_counts[i];
    if (!m_bits.empty() && m_bits[i] > 0) {
        const uint64_t ones = m_ones[i], bits = m_bits[i];
        // A pixel given all the bits a whole one has is whole: none of it is missing.
        if (got == 0 && bits + 1 == m_shades.size()) return m_shades[ones];
        AddBitSums(sums, m_one, m_zero, ones, bits);
        got += bits;
    }
    return Average(sums, got, Count(levelX, levelY));
}

void LevelBuilder::FlushRow() {
    auto* out = reinterpret_cast<QRgb*>(m_band.scanLine(m_rowY - m_bandTop));
    const bool bits = !m_bits.empty();
    for (int i = 0; i < m_area.width(); ++i) {
        const auto at = size_t(i);
        if (m_counts[at] == 0) {
            if (!bits || m_bits[at] == 0) continue;   // stays white
            if (m_bits[at] + 1 == m_shades.size()) {  // the common case of a bilevel page, inline
                out[i] = m_shades[m_ones[at]];
                continue;
            }
        }
        out[i] = Colour(at, m_area.x() + i, m_rowY);
    }
    // The same buffers serve the next level row, so they must start from zero.
    std::fill(m_sums.begin(), m_sums.end(), 0);
    std::fill(m_counts.begin(), m_counts.end(), 0);
    std::fill(m_ones.begin(), m_ones.end(), 0);
    std::fill(m_bits.begin(), m_bits.end(), 0);
}

void LevelBuilder::FlushArea() {
    for (int y = 0; y < m_area.height(); ++y) {
        auto* out = reinterpret_cast<QRgb*>(m_band.scanLine(y));
        for (int x = 0; x < m_area.width(); ++x) {
            const size_t i = size_t(y) * m_area.width() + x;
            if (m_counts[i] == 0 && (m_bits.empty() || m_bits[i] == 0)) continue;
            out[x] = Colour(i, m_area.x() + x, m_area.y() + y);
        }
    }
}

// In row mode this may deliver the current band and start another, so a pointer from an earlier
// row must not be used after it. No sums or runs are involved at this scale: the pixels written
// are the final ones.
QRgb* LevelBuilder::Direct(int x, int y) {
    if (m_shift != 0 || !m_sourceArea.contains(x, y)) return nullptr;
    if (m_inRows) {
        MoveToRow(y);
        return reinterpret_cast<QRgb*>(m_band.scanLine(y - m_bandTop)) + (x - m_area.x());
    }
    return reinterpret_cast<QRgb*>(m_band.scanLine(y - m_area.y())) + (x - m_area.x());
}

void LevelBuilder::Add(int x, int y, const QRgb* pixels, int count) {
    if (y < m_sourceArea.top() || y > m_sourceArea.bottom()) return;
    const int from = std::max(x, m_sourceArea.left());
    const int to = std::min(x + count, m_sourceArea.left() + m_sourceArea.width());
    if (from >= to) return;
    // Skips the pixels clipped off on the left so that the first one read belongs to column
    // `from`.
    pixels += from - x;
    if (m_shift == 0) {
        std::copy(pixels, pixels + (to - from), Direct(from, y));
        return;
    }
    const int levelY = y >> m_shift;
    // Must come before SumsOf and CountsOf, because it may flush and clear the row they point to.
    // A pending run can wait, as the order of additions does not change the sums.
    if (m_inRows) MoveToRow(levelY);
    uint64_t* sums = SumsOf(levelY);
    uint64_t* counts = CountsOf(levelY);
    // A level pixel at a time: its source pixels summed in registers first.
    const int origin = m_area.x();
    for (int sx = from; sx < to;) {
        const int levelX = sx >> m_shift;
        const int end = int(std::min<qint64>(to, (qint64(levelX) + 1) << m_shift));
        uint32_t b = 0, g = 0, r = 0, a = 0;  // at most 2^24 pixels of 255: no overflow
        for (const QRgb* stop = pixels + (end - sx); pixels != stop; ++pixels) {
            const QRgb p = *pixels;
            b += p & 0xFF;
            g += (p >> 8) & 0xFF;
            r += (p >> 16) & 0xFF;
            a += p >> 24;
        }
        const size_t i = size_t(levelX - origin);
        uint64_t* s = sums + i * 4;
        s[0] += b;
        s[1] += g;
        s[2] += r;
        s[3] += a;
        counts[i] += uint64_t(end - sx);
        sx = end;
    }
}

void LevelBuilder::AddUniform(int x, int y, QRgb colour, int count) {
    if (y < m_sourceArea.top() || y > m_sourceArea.bottom()) return;
    const int from = std::max(x, m_sourceArea.left());
    const int to = std::min(x + count, m_sourceArea.left() + m_sourceArea.width());
    if (from >= to) return;
    if (m_shift == 0) {
        // Direct is not null here, as the shift is 0 and the span is already clipped. The second
        // call finds the row unchanged and returns the same place.
        std::fill(Direct(from, y), Direct(from, y) + (to - from), colour);
        return;
    }
    if (m_inRows) MoveToRow(y >> m_shift);
    // The run grows when this is the very next source row with the same columns and colour, inside
    // the same level row. At shift 3, equal rows 5 to 9 become a run of 5 to 7 and another from 8.
    const bool continues = m_run.active && m_run.from == from && m_run.to == to && m_run.colour == colour &&
                           y == m_run.y + m_run.rows && (y >> m_shift) == (m_run.y >> m_shift);
    if (continues) {
        ++m_run.rows;
        return;
    }
    FlushRun();
    m_run = {true, from, to, y, 1, colour};
}

// m_ones and m_bits hold counts without colours, so one pair of colours must apply to everything
// in them. A change of pair moves the counts into the sums in the old colours, then rebuilds the
// table.
void LevelBuilder::UseBitColours(QRgb one, QRgb zero) {
    if (m_bitColours && one == m_one && zero == m_zero) return;
    // Bits counted in other colours go into the sums first.
    if (m_bitColours)
        for (size_t i = 0; i < m_bits.size(); ++i) {
            AddBitSums(&m_sums[i * 4], m_one, m_zero, m_ones[i], m_bits[i]);
            m_counts[i] += m_bits[i];
            m_ones[i] = m_bits[i] = 0;
        }
    m_one = one;
    m_zero = zero;
    m_bitColours = true;
    m_shades.clear();
    // Without a table, Colour averages each level pixel from its counts.
    if (m_shift > kMostShadeShift) return;
    const uint64_t whole = uint64_t(1) << (2 * m_shift);
    // One shade for each number of set bits. At shift 1 with white for set bits and black for
    // clear ones, the five greys are 0, 64, 128, 191 and 255.
    for (uint64_t ones = 0; ones <= whole; ++ones) {
        uint64_t sums[4] = {};
        AddBitSums(sums, one, zero, ones, whole);
        m_shades.push_back(Average(sums, whole, whole));
    }
}

void LevelBuilder::AddBits(int x, int y, const uint8_t* bits, size_t first, int count, QRgb one, QRgb zero) {
    if (y < m_sourceArea.top() || y > m_sourceArea.bottom()) return;
    const int from = std::max(x, m_sourceArea.left());
    const int to = std::min(x + count, m_sourceArea.left() + m_sourceArea.width());
    if (from >= to) return;
    const int levelY = y >> m_shift;
    if (m_inRows) MoveToRow(levelY);
    // Bit `at` of the row stands for page column x - first + at.
    size_t at = first + size_t(from - x);
    // Too coarse for 32-bit counts: each stretch of bits goes straight into the 64-bit sums in its
    // own colours.
    if (m_bits.empty()) {
        uint64_t* sums = SumsOf(levelY);
        uint64_t* counts = CountsOf(levelY);
        for (int sx = from; sx < to;) {
            const int levelX = sx >> m_shift;
            const int end = int(std::min<qint64>(to, (qint64(levelX) + 1) << m_shift));
            const auto n = uint64_t(end - sx);
            const uint64_t ones = CountOnes(bits, at, size_t(n));
            at += size_t(n);
            const size_t i = size_t(levelX - m_area.x());
            AddBitSums(sums + i * 4, one, zero, ones, n);
            counts[i] += n;
            sx = end;
        }
        return;
    }
    UseBitColours(one, zero);
    const size_t row = m_inRows ? 0 : size_t(levelY - m_area.y()) * size_t(m_area.width());
    uint32_t* ones = m_ones.data() + row;
    uint32_t* got = m_bits.data() + row;
    const int n = 1 << m_shift;
    for (int sx = from; sx < to;) {
        const int levelX = sx >> m_shift;
        const size_t i = size_t(levelX - m_area.x());
        // Whole bytes of whole level pixels of 2, 4 or 8 bits: a table lookup a byte.
        if (n <= 8 && at % 8 == 0 && sx == levelX << m_shift && to - sx >= 8) {
            const uint8_t* byte = bits + at / 8;
            const int bytes = (to - sx) / 8;
            const int perByte = 8 / n;
            for (int b = 0; b < bytes; ++b) {
                const uint8_t v = byte[b];
                uint32_t* o = ones + i + size_t(b) * size_t(perByte);
                if (n == 2) {
                    const uint32_t p = kPairOnes[v];
                    o[0] += p & 0xFF;
                    o[1] += (p >> 8) & 0xFF;
                    o[2] += (p >> 16) & 0xFF;
                    o[3] += p >> 24;
                } else if (n == 4) {
                    const uint32_t p = kHalfOnes[v];
                    o[0] += p & 0xFF;
                    o[1] += p >> 8;
                } else {
                    o[0] += kOnes[v];
                }
            }
            const size_t pixels = size_t(bytes) * size_t(perByte);
            // Every level pixel covered by these bytes received exactly n bits, whatever their
            // values.
            for (size_t k = 0; k < pixels; ++k) got[i + k] += uint32_t(n);
            sx += bytes * 8;
            at += size_t(bytes) * 8;
            continue;
        }
        const int end = int(std::min<qint64>(to, (qint64(levelX) + 1) << m_shift));
        const int taken = end - sx;
        ones[i] += uint32_t(CountOnes(bits, at, size_t(taken)));
        got[i] += uint32_t(taken);
        at += size_t(taken);
        sx = end;
    }
}

// Repeated calls do nothing. The pending run has to reach the buffers before they are turned into
// colours.
void LevelBuilder::Finish() {
    if (m_delivered) return;
    m_delivered = true;
    FlushRun();
    if (!m_inRows) {
        if (m_shift > 0) FlushArea();
        m_deliver(m_band, m_area.topLeft());
        return;
    }
    // Row -1 means no source row arrived, so there is nothing to flush and the bands go out white.
    if (m_shift > 0 && m_rowY >= 0) FlushRow();
    // The band being built and any after it that no row reached.
    while (true) {
        m_deliver(m_band, QPoint(m_area.x(), m_bandTop));
        const int next = m_bandTop + m_band.height();
        if (next >= m_area.y() + m_area.height()) break;
        StartBand(next);
    }
}

}  // namespace nv::tiffdetail
