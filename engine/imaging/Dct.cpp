#include "Dct.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace nv::writer {
namespace {

// m[u][x] = C(u)/2 * cos((2x + 1) u pi / 16): the orthonormal DCT-II, which is JPEG's.
// The loops below run over the last index, which the compiler turns into vector steps.
struct Basis {
    float m[8][8];
    float t[8][8];  // transposed: t[x][u]
    Basis() {
        for (int u = 0; u < 8; ++u)
            for (int x = 0; x < 8; ++x)
                t[x][u] = m[u][x] =
                    float((u == 0 ? std::sqrt(0.5) : 1.0) / 2.0 * std::cos((2 * x + 1) * u * std::numbers::pi / 16.0));
    }
};

const Basis& TheBasis() {
    static const Basis basis;
    return basis;
}

}  // namespace

Samples8x8 InverseDct(const int16_t* coefficients, const uint16_t* quant) {
    const auto& b = TheBasis().m;
    float rows[8][8] = {};  // rows[v][x]: horizontal frequencies undone
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            const float d = float(coefficients[v * 8 + u]) * float(quant[v * 8 + u]);
            if (d == 0) continue;  // most are
            for (int x = 0; x < 8; ++x) rows[v][x] += d * b[u][x];
        }
    Samples8x8 out{};
    for (int y = 0; y < 8; ++y)
        for (int v = 0; v < 8; ++v) {
            const float w = b[v][y];
            for (int x = 0; x < 8; ++x) out[size_t(y) * 8 + size_t(x)] += w * rows[v][x];
        }
    return out;
}

void ForwardDct(const Samples8x8& samples, const uint16_t* quant, int16_t* coefficients) {
    const auto& b = TheBasis().m;
    const auto& t = TheBasis().t;
    float columns[8][8] = {};  // columns[v][x]: vertical frequencies made
    for (int v = 0; v < 8; ++v)
        for (int y = 0; y < 8; ++y) {
            const float w = b[v][y];
            for (int x = 0; x < 8; ++x) columns[v][x] += w * samples[size_t(y) * 8 + size_t(x)];
        }
    for (int v = 0; v < 8; ++v) {
        float out[8] = {};
        for (int x = 0; x < 8; ++x) {
            const float s = columns[v][x];
            for (int u = 0; u < 8; ++u) out[u] += s * t[x][u];
        }
        for (int u = 0; u < 8; ++u) {
            const float q = float(std::max<uint16_t>(1, quant[v * 8 + u]));
            coefficients[v * 8 + u] = int16_t(std::clamp(std::lround(out[u] / q), -32767L, 32767L));
        }
    }
}

}  // namespace nv::writer
