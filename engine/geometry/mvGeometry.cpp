#include "mvGeometry.h"

#include <QtGlobal>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace mvGeometry {

namespace {

// a * b / c on 64 bits, truncated toward zero; 0 for a zero divisor.
qint64 MulDiv64(qint64 a, qint64 b, qint64 c) { return c == 0 ? 0 : a * b / c; }

// A resolution in whole dots per inch, 0 for anything that is no usable number.
int WholeDpi(float dpi) { return std::isfinite(dpi) && dpi >= 1.0f && dpi < 1.0e9f ? int(dpi) : 0; }

}  // namespace

Axes AxesAt(int rotation) {
    switch (rotation) {
    case 90: return {{SB_VERT, false}, {SB_HORZ, true}};
    case 180: return {{SB_HORZ, true}, {SB_VERT, true}};
    case 270: return {{SB_VERT, true}, {SB_HORZ, false}};
    default: return {{SB_HORZ, false}, {SB_VERT, false}};
    }
}

int Origin(Placement placement, bool reversed, int C, int E) {
    if (placement == Placement::ActualSize) return reversed ? -E : 0;
    return reversed ? -E - (C - E) / 2 : (C - E) / 2;
}

bool HasNearLimit(Placement placement, int rotation, bool xAxis) {
    return placement == Placement::ActualSize && rotation == 90 && xAxis;
}

Clamped Clamp(const Span& s, int offset) {
    // On 64 bits: the limits of a picture near 2^30 pixels long come close to the 32-bit edge.
    const qint64 C = s.C;
    const qint64 E = s.E;
    const qint64 D = s.D;
    qint64 O = offset;
    qint64 P = 0;
    if (s.nearLimit) {
        if (O < C - E + 1) O = C - E + 1;
        if (O > 0) O = 0;
        P = std::abs(O);
    } else if (s.reversed) {
        if (O > -C - D - 1) O = -C - D - 1;
        if (O < -(E + D)) O = -(E + D);
        P = std::abs(O + E + D);
    } else {
        if (O < C - E - D - 1) O = C - E - D - 1;
        if (O > std::abs(D)) O = std::abs(D);
        P = std::abs(O + D);
    }
    return {int(std::clamp<qint64>(O, INT32_MIN, INT32_MAX)), int(std::min<qint64>(P, INT32_MAX))};
}

int TrackedOffset(const Span& s, int position) {
    // A position far outside the range must land at an end, not wrap.
    const qint64 D = std::abs(qint64(s.D));
    const qint64 tracked = s.reversed ? D + position - s.E : D - position;
    return int(std::clamp<qint64>(tracked, INT32_MIN, INT32_MAX));
}

int StepOffset(const Span& s, bool page, bool towardsStart) {
    constexpr int kLine = 30;
    const int step = page ? s.C : kLine;
    const int onScreen = towardsStart ? step : -step;
    return s.reversed ? -onScreen : onScreen;
}

nv::Turn TurnAt(int rotation) {
    switch (rotation) {
    case 90: return nv::Clockwise(1);
    case 180: return nv::Clockwise(2);
    case 270: return nv::Clockwise(3);
    default: return {};
    }
}

nv::Extent NaturalSize(int64_t width, int64_t height, float xDpi, float yDpi) {
    int64_t w = std::clamp<int64_t>(width, 0, INT32_MAX);
    int64_t h = std::clamp<int64_t>(height, 0, INT32_MAX);
    if (w == 0 || h == 0) return {1, 1};
    const int rx = WholeDpi(xDpi);
    const int ry = WholeDpi(yDpi);
    if (rx > 0 && ry > 0) {
        if (rx > ry) w = std::max<int64_t>(1, MulDiv64(w, ry, rx));
        if (rx < ry) h = std::max<int64_t>(1, MulDiv64(h, rx, ry));
    }
    return {w, h};
}

Rect FitRectangle(int rotation, int CW, int CH, int W, int H) {
    // At 90 and 270 degrees the frame's x axis runs along the screen's height. The first
    // try can be far beyond 32 bits (a page a million pixels long): it is compared on 64
    // bits, and whichever try is kept fits the client area.
    const bool turned = TurnAt(rotation).Swaps();
    qint64 DW = 0;
    qint64 DH = 0;
    if (turned) {
        DW = CH;
        DH = MulDiv64(H, CH, W);
        if (DH > CW) {
            DH = CW;
            DW = MulDiv64(W, CW, H);
        }
    } else {
        DH = CH;
        DW = MulDiv64(W, CH, H);
        if (DW > CW) {
            DW = CW;
            DH = MulDiv64(H, CW, W);
        }
    }
    const int dw = int(DW);
    const int dh = int(DH);
    switch (rotation) {
    case 90: return {(CH - dw) / 2, -dh - (CW - dh) / 2, dw, dh};
    case 180: return {-dw - (CW - dw) / 2, -dh - (CH - dh) / 2, dw, dh};
    case 270: return {-dw - (CH - dw) / 2, (CW - dh) / 2, dw, dh};
    default: return {(CW - dw) / 2, (CH - dh) / 2, dw, dh};
    }
}

int ZoomedExtent(int extent, double zoom) {
    constexpr double kMaxExtent = double(1 << 30);
    return int(std::min(extent * zoom / 100.0, kMaxExtent));
}

}  // namespace mvGeometry
