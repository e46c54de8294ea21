#include "Dct.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

void Quantize(const Frequencies8x8& f, const uint16_t* steps, int16_t* out) {
#if defined(__SSE2__)
    // Four at a time, rounded as lrintf rounds (to nearest even, the default mode): a block
    // worked out again is quantized 64 times, and library calls per value cost more than the
    // mixing.
    const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi32(1);
    const __m128 lo = _mm_set1_ps(-32767.0F), hi = _mm_set1_ps(32767.0F);
    for (size_t k = 0; k < 64; k += 8) {
        const __m128i step16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(steps + k));
        __m128i q[2] = {_mm_unpacklo_epi16(step16, zero), _mm_unpackhi_epi16(step16, zero)};
        __m128i r[2];
        for (int h = 0; h < 2; ++h) {
            // max(1, step): a zero step is taken as 1.
            q[h] = _mm_or_si128(q[h], _mm_and_si128(_mm_cmpeq_epi32(q[h], zero), one));
            const __m128 value = _mm_div_ps(_mm_loadu_ps(f.data() + k + size_t(h) * 4), _mm_cvtepi32_ps(q[h]));
            r[h] = _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(value, lo), hi));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_packs_epi32(r[0], r[1]));
    }
#else
    for (size_t k = 0; k < 64; ++k) {
        const float value = f[k] / float(std::max<uint16_t>(1, steps[k]));
        out[k] = int16_t(std::clamp<long>(std::lrint(value), -32767L, 32767L));
    }
#endif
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
