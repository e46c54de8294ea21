#pragma once

// The DCT coefficients of a JPEG-in-TIFF page, read with libjpeg for tests that judge a turn
// on its coefficients: each component's samples are worked out in double precision from
// its quantized coefficients, with no rounding, so that moved blocks compare exactly.

#include <QString>

class QImage;

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace nvtest {

struct Component {
    int h = 1, v = 1;
    uint32_t width = 0, height = 0;  // samples
    uint32_t blocksAcross = 0, blocksDown = 0;
    std::vector<std::array<int16_t, 64>> blocks;  // row by row
    std::array<uint16_t, 64> quant{};
    std::vector<double> samples;  // width x height

    std::array<int16_t, 64>& Block(uint32_t bx, uint32_t by) { return blocks[size_t(by) * blocksAcross + bx]; }
};

// Every strip or tile of the page; nullopt when libjpeg cannot read them.
std::optional<std::vector<Component>> ReadComponents(const QString& path, int page = 0);

struct Verdict {
    bool exact = true;  // the samples are the source's turned, exactly
    double worst = 0;   // largest excess of a coefficient over half its step from its exact value
};

// Judges component `to` of a turned page against `from` turned clockwise by angle: exactly
// when expectExact, else coefficient by coefficient against the exact turned samples.
Verdict Judge(const Component& from, Component& to, int angle, bool expectExact);

// Whether a turn by angle moves whole blocks of a component of that many samples.
bool MovesWholeBlocks(const Component& c, int angle);

// Peak signal-to-noise ratio of two RGB images of the same size, in dB (99 when equal).
double Psnr(const QImage& a, const QImage& b);

}  // namespace nvtest
