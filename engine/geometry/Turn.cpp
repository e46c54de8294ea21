#include "Turn.h"

#include <utility>

namespace nv {

namespace {
constexpr Turn kClockwise{0, -1, 1, 0};  // (x, y) -> (-y, x)
constexpr Turn kMirror{-1, 0, 0, 1};     // left to right
}  // namespace

Turn operator*(const Turn& l, const Turn& r) {
    return {l.a * r.a + l.b * r.c, l.a * r.b + l.b * r.d, l.c * r.a + l.d * r.c, l.c * r.b + l.d * r.d};
}

Turn Clockwise(int quarters) {
    Turn turn;
    for (int i = 0; i < (quarters % 4 + 4) % 4; ++i) turn = kClockwise * turn;
    return turn;
}

Turn FromOrientation(int orientation) {
    switch (orientation) {
    case 2: return kMirror;
    case 3: return {-1, 0, 0, -1};  // half turn
    case 4: return {1, 0, 0, -1};   // mirrored top to bottom
    case 5: return {0, 1, 1, 0};    // transposed
    case 6: return kClockwise;
    case 7: return {0, -1, -1, 0};  // transversed
    case 8: return {0, 1, -1, 0};   // counter-clockwise
    default: return {};
    }
}

int Turn::Quarters() const {
    // A mirror is its own inverse: what is left after undoing it is a pure rotation.
    const Turn rotation = Mirrors() ? *this * kMirror : *this;
    for (int q = 0; q < 4; ++q)
        if (Clockwise(q) == rotation) return q;
    return 0;
}

Extent Turned(const Extent& stored, const Turn& turn) {
    return turn.Swaps() ? Extent{stored.height, stored.width} : stored;
}

QTransform ToTransform(const Turn& turn, double width, double height) {
    // A negated axis runs from the far edge of the one it comes from.
    const double dx = (turn.a < 0 ? width : 0) + (turn.b < 0 ? height : 0);
    const double dy = (turn.c < 0 ? width : 0) + (turn.d < 0 ? height : 0);
    return QTransform(turn.a, turn.c, turn.b, turn.d, dx, dy);
}

QImage Turned(QImage image, const Turn& turn) {
    // Mirrors and whole quarter turns only, each of which Qt does by moving pixels.
    if (turn.Mirrors()) image = std::move(image).mirrored(true, false);
    switch (turn.Quarters()) {
    case 1: return image.transformed(QTransform().rotate(90));
    case 2: return std::move(image).mirrored(true, true);
    case 3: return image.transformed(QTransform().rotate(270));
    default: return image;
    }
}

}  // namespace nv
