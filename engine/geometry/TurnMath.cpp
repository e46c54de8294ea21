/*
 * Works out how a page's pixels and JPEG coefficient blocks move under a turn. Apply goes from
 * stored to output pixels, and MakeWalk gives the steps back, which SourceRect follows for two
 * corners and BlocksAlign, through it, for one block. MakeCoefficientMove builds a table for a
 * turn that MoveCoefficients then applies block by block.
 */
#include "TurnMath.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace nv {

// With a=0, b=-1, c=1, d=0 on a 4 x 3 page, stored (0, 0) lands at x = 3-1 = 2, y = 0.
Point Apply(const Turn& turn, const Extent& stored, const Point& p) {
    // On centred coordinates a negated axis runs from the far edge: x' = W-1-x and so on.
    const int64_t x =
        turn.a * p.x + turn.b * p.y + (turn.a < 0 ? stored.width - 1 : 0) + (turn.b < 0 ? stored.height - 1 : 0);
    const int64_t y =
        turn.c * p.x + turn.d * p.y + (turn.c < 0 ? stored.width - 1 : 0) + (turn.d < 0 ? stored.height - 1 : 0);
    return {x, y};
}

// A negative in a column of the matrix (a with c, b with d) means that stored axis is walked from
// its far end. In the 4 x 3 example y0=2 and yByX=-1, so output (2, 0) leads back to stored (0,
// 0).
Walk MakeWalk(const Turn& turn, const Extent& stored) {
    // The inverse of a symmetry's matrix is its transpose.
    return {(turn.a < 0 || turn.c < 0) ? stored.width - 1 : 0,
            (turn.b < 0 || turn.d < 0) ? stored.height - 1 : 0,
            turn.a,
            turn.c,
            turn.b,
            turn.d};
}

Rect SourceRect(const Turn& turn, const Extent& stored, const Rect& output) {
    if (output.width <= 0 || output.height <= 0) return {};
    const Walk w = MakeWalk(turn, stored);
    const auto at = [&w](int64_t x, int64_t y) {
        return Point{w.x0 + x * w.xByX + y * w.xByY, w.y0 + x * w.yByX + y * w.yByY};
    };
    const Point p = at(output.x, output.y);
    // Both corners are inclusive, hence the + 1 below; on a reversed axis q is the smaller, which
    // min and abs put right.
    const Point q = at(output.Right() - 1, output.Bottom() - 1);
    return {std::min(p.x, q.x), std::min(p.y, q.y), std::abs(q.x - p.x) + 1, std::abs(q.y - p.y) + 1};
}

CoefficientMove MakeCoefficientMove(const Turn& turn) {
    CoefficientMove move{};
    const int signU = turn.Swaps() ? turn.b : turn.a;  // of the output's horizontal frequencies
    const int signV = turn.Swaps() ? turn.c : turn.d;
    for (int v = 0; v < 8; ++v) {
        for (int u = 0; u < 8; ++u) {
            const int k = v * 8 + u;
            move.from[k] = uint8_t(turn.Swaps() ? u * 8 + v : k);
            // Odd in both directions under two reversals, the negations cancel.
            const bool negate = ((signU < 0) && (u & 1)) != ((signV < 0) && (v & 1));
            move.sign[k] = int8_t(negate ? -1 : 1);
        }
    }
    return move;
}

void MoveCoefficients(const CoefficientMove& move, const int16_t* in, int16_t* out) {
#if defined(__SSE2__)
    // Every block of a turned JPEG page goes through here: a turn is at most a transposition
    // and sign changes, eight registers' work instead of 64 table look-ups.
    __m128i r[8];
    for (int i = 0; i < 8; ++i) r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i * 8));
    // from[1] is 1 for a block kept in place and 8 for a transposed one. Nothing else of from is
    // read here, so this path cannot carry out any other permutation.
    if (move.from[1] == 8) {
        const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
        const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
        const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
        const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
        const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
        const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
        const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
        const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
        r[0] = _mm_unpacklo_epi64(b0, b4), r[1] = _mm_unpackhi_epi64(b0, b4);
        r[2] = _mm_unpacklo_epi64(b1, b5), r[3] = _mm_unpackhi_epi64(b1, b5);
        r[4] = _mm_unpacklo_epi64(b2, b6), r[5] = _mm_unpackhi_epi64(b2, b6);
        r[6] = _mm_unpacklo_epi64(b3, b7), r[7] = _mm_unpackhi_epi64(b3, b7);
    }
    for (int i = 0; i < 8; i += 2) {
        // Two rows of signs, widened to 16 bits.
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(move.sign.data() + i * 8));
        // The mask becomes the high byte of each sign, so that -1 stays -1 in 16 bits.
        const __m128i negative = _mm_cmpgt_epi8(_mm_setzero_si128(), bytes);
        const __m128i first = _mm_unpacklo_epi8(bytes, negative), second = _mm_unpackhi_epi8(bytes, negative);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i * 8), _mm_mullo_epi16(r[i], first));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i * 8 + 8), _mm_mullo_epi16(r[i + 1], second));
    }
#else
    for (size_t k = 0; k < 64; ++k) out[k] = int16_t(move.sign[k] * in[move.from[k]]);
#endif
}

bool BlocksAlign(const Turn& turn, const Extent& stored, int64_t block) {
    // The other blocks lie whole blocks away, so the first decides for all. Mirrored, a width of
    // 20 puts it at x = 12, and 12 % 8 = 4 fails; a width of 16 gives 8 and passes.
    const Rect first = SourceRect(turn, stored, {0, 0, block, block});
    return first.x % block == 0 && first.y % block == 0;
}

}  // namespace nv
