#pragma once

// Room geometry/: the display's arithmetic, pure functions of numbers: layout and scrolling
// (here), the tile pyramid (TileGrid.h), turns and orientations (TurnMath.h).

#include "Rect.h"
#include "Turn.h"
#include "mvWindow.h"

// The display geometry as plain arithmetic, shared by the layout, fitting and scrolling of
// mvImage. Numbers are device pixels of the client area, on 32-bit signed integers, every
// division truncating toward zero; the frame is the one the picture is drawn in, turned
// clockwise by the rotation about the client area's top-left corner.
namespace mvGeometry {

enum class Placement {
    ActualSize,  // against the left and top edges of the client area
    Fit,         // centred in the client area
};

// How one axis of the frame lies on the screen: along the direction of the scroll bar that
// serves it, with that direction (rightwards, downwards) or against it.
struct Axis {
    mvScrollBar bar;
    bool reversed;
    bool operator==(const Axis&) const = default;
};

struct Axes {
    Axis x;
    Axis y;
};

// The frame's axes at 0, 90, 180 or 270 degrees; any other angle counts as 0.
Axes AxesAt(int rotation);

// The client extent along the screen direction of a bar: the height for the vertical one.
inline int ClientExtent(mvScrollBar bar, int CW, int CH) { return bar == SB_VERT ? CH : CW; }

// Where a placement puts the picture's origin on an axis, for a client extent C and a
// picture extent E.
int Origin(Placement placement, bool reversed, int C, int E);

// Whether an axis stops its offset at the tighter near limit: the frame x axis at 90
// degrees in the actual-size based placement, which runs down the screen from 0.
bool HasNearLimit(Placement placement, int rotation, bool xAxis);

// One axis of a laid-out picture: client extent C, picture extent E, origin D.
struct Span {
    int C = 0;
    int E = 0;
    int D = 0;
    bool reversed = false;
    bool nearLimit = false;
};

struct Clamped {
    int offset;
    int position;  // of the bar: picture pixels beyond the client area's left or top edge
};

// Keeps a pan offset within the scrollable range and gives the bar's position for it. The
// far edge is tested first, then the near edge, which has the last word where the two
// cross: the picture never leaves a gap at the left or top.
Clamped Clamp(const Span& span, int offset);

// The offset that puts the bar's thumb at position, before clamping; inside the range it
// is the inverse of Clamp's position. Any position is accepted.
int TrackedOffset(const Span& span, int position);

// The offset change of a line (30 pixels) or page (the client extent) request; a request
// towards the start moves the picture down or right on the screen at every angle.
int StepOffset(const Span& span, bool page, bool towardsStart);

// The picture's rectangle on the client area; its numbers fit 32 bits.
using Rect = nv::Rect;

// The turn of a rotation of 0, 90, 180 or 270 degrees; any other angle counts as 0.
nv::Turn TurnAt(int rotation);

// The size a page of width x height pixels is shown at, its pixels made square: the axis of
// the finer resolution shrinks, a resolution below one dot per inch counts as equal to the
// other, and no side shrinks to nothing (the layouts divide by both). An empty page counts
// as 1 x 1; each side is held within 32 bits.
nv::Extent NaturalSize(int64_t width, int64_t height, float xDpi, float yDpi);

// The whole page of natural size W x H, as large as the CW x CH client area allows,
// centred, keeping its proportions: the height is filled first, the width only when the
// picture would otherwise be wider than the client area.
Rect FitRectangle(int rotation, int CW, int CH, int W, int H);

// An extent at a zoom percentage, truncated toward zero, held below 2^30 so that every
// sum of the layout stays in 32 bits.
int ZoomedExtent(int extent, double zoom);

}  // namespace mvGeometry
