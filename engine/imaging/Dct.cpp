#include "Dct.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace nv::writer {
namespace {

// c[u][x] = C(u)/2 * cos((2x + 1) u pi / 16): the orthonormal DCT-II, which is JPEG's.
struct Basis {
    double c[8][8];
    Basis() {
        for (int u = 0; u < 8; ++u)
            for (int x = 0; x < 8; ++x)
                c[u][x] = (u == 0 ? std::sqrt(0.5) : 1.0) / 2.0 * std::cos((2 * x + 1) * u * std::numbers::pi / 16.0);
    }
};

const Basis& TheBasis() {
    static const Basis basis;
    return basis;
}

}  // namespace

bool Span::IsWholeBlock() const {
    for (uint8_t i = 0; i < 8; ++i)
        if (block[i] != 0 || index[i] != i) return false;
    return true;
}

uint32_t Span::Key() const {
    uint32_t key = 0;
    for (int i = 0; i < 8; ++i) key = key << 4 | uint32_t(block[size_t(i)]) << 3 | index[size_t(i)];
    return key;
}

SpanTransform MakeSpanTransform(const Span& span) {
    // The span's samples are a selection S_k of each block's: its DCT is C S_k C^T times the
    // block's DCT, C being orthonormal.
    const auto& c = TheBasis().c;
    SpanTransform m{};
    for (int k = 0; k < 2; ++k)
        for (int v = 0; v < 8; ++v)
            for (int w = 0; w < 8; ++w) {
                double sum = 0;
                for (size_t y = 0; y < 8; ++y)
                    if (span.block[y] == k) sum += c[v][y] * c[w][span.index[y]];
                m.t[k][v][w] = m.tt[k][w][v] = float(sum);
            }
    return m;
}

Frequencies8x8 ShiftedBlock(const Frequencies8x8* const blocks[2][2], const SpanTransform* vertical,
                            const SpanTransform* horizontal) {
    // Down the columns first (rows of frequencies mixed), then along the rows. The loops run
    // over the last index, which the compiler turns into vector steps.
    Frequencies8x8 columns[2];
    const int across = horizontal ? 2 : 1;
    for (int j = 0; j < across; ++j) {
        Frequencies8x8& g = columns[j];
        if (!vertical) {
            g = blocks[0][j] ? *blocks[0][j] : Frequencies8x8{};
            continue;
        }
        g = {};
        for (int i = 0; i < 2; ++i) {
            const Frequencies8x8* d = blocks[i][j];
            if (!d) continue;
            // Most rows of high vertical frequencies are zero.
            for (size_t w = 0; w < 8; ++w) {
                const float* row = d->data() + w * 8;
                if (std::all_of(row, row + 8, [](float f) { return f == 0; })) continue;
                for (size_t v = 0; v < 8; ++v) {
                    const float weight = vertical->t[i][v][w];
                    for (size_t u = 0; u < 8; ++u) g[v * 8 + u] += weight * row[u];
                }
            }
        }
    }
    if (!horizontal) return columns[0];
    Frequencies8x8 out{};
    for (int j = 0; j < 2; ++j)
        for (size_t v = 0; v < 8; ++v)
            for (size_t w = 0; w < 8; ++w) {
                const float value = columns[j][v * 8 + w];
                if (value == 0) continue;
                for (size_t u = 0; u < 8; ++u) out[v * 8 + u] += value * horizontal->tt[j][w][u];
            }
    return out;
}

}  // namespace nv::writer
