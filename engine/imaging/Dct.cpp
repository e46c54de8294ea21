#include "Dct.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace nv::writer {
namespace {

// basis[u][x] = C(u)/2 * cos((2x + 1) u pi / 16): the orthonormal DCT-II, which is JPEG's.
struct Basis {
    double m[8][8];
    Basis() {
        for (int u = 0; u < 8; ++u)
            for (int x = 0; x < 8; ++x)
                m[u][x] = (u == 0 ? std::sqrt(0.5) : 1.0) / 2.0 * std::cos((2 * x + 1) * u * std::numbers::pi / 16.0);
    }
};

const Basis& TheBasis() {
    static const Basis basis;
    return basis;
}

}  // namespace

Samples8x8 InverseDct(const int16_t* coefficients, const uint16_t* quant) {
    const auto& b = TheBasis().m;
    double rows[8][8];  // rows[v][x]: horizontal frequencies undone
    for (int v = 0; v < 8; ++v)
        for (int x = 0; x < 8; ++x) {
            double sum = 0;
            for (int u = 0; u < 8; ++u) sum += b[u][x] * coefficients[v * 8 + u] * quant[v * 8 + u];
            rows[v][x] = sum;
        }
    Samples8x8 out{};
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            double sum = 0;
            for (int v = 0; v < 8; ++v) sum += b[v][y] * rows[v][x];
            out[size_t(y) * 8 + size_t(x)] = sum;
        }
    return out;
}

void ForwardDct(const Samples8x8& samples, const uint16_t* quant, int16_t* coefficients) {
    const auto& b = TheBasis().m;
    double rows[8][8];  // rows[y][u]
    for (int y = 0; y < 8; ++y)
        for (int u = 0; u < 8; ++u) {
            double sum = 0;
            for (int x = 0; x < 8; ++x) sum += b[u][x] * samples[size_t(y) * 8 + size_t(x)];
            rows[y][u] = sum;
        }
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            double sum = 0;
            for (int y = 0; y < 8; ++y) sum += b[v][y] * rows[y][u];
            const double q = std::max<double>(1, quant[v * 8 + u]);
            coefficients[v * 8 + u] = int16_t(std::clamp(std::lround(sum / q), -32767L, 32767L));
        }
}

}  // namespace nv::writer
