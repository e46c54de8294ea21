#pragma once

// How a page is shown: its Orientation tag and the user's quarter turns, composed into one of
// the eight symmetries of a rectangle, and what that symmetry does to sizes, to Qt's
// coordinates and to a QImage. Every part of the program that orients or turns a page asks
// here, so that a page is shown, drawn and written the same way.

#include "Rect.h"

#include <QImage>
#include <QTransform>

namespace nv {

// A symmetry as the matrix that takes centred stored coordinates (x to the right, y down)
// to centred output coordinates: x' = a x + b y, y' = c x + d y. The Orientation tag and the
// user's quarter turns combine into one of these, so a page is moved once however it got
// there.
struct Turn {
    int a = 1, b = 0, c = 0, d = 1;
    bool Swaps() const { return a == 0; }  // stored rows become output columns
    bool IsIdentity() const { return a == 1 && d == 1; }
    bool Mirrors() const { return a * d - b * c < 0; }
    // The quarter turns clockwise (0..3) that follow a mirror left to right, if Mirrors(),
    // to make this symmetry.
    int Quarters() const;
    bool operator==(const Turn&) const = default;
};

Turn operator*(const Turn& l, const Turn& r);  // r first, then l
Turn Clockwise(int quarters);                  // as shown on screen; any integer
Turn FromOrientation(int orientation);         // how the stored raster is shown, 1..8; others as 1

// The extent of a page of the stored extent once turned.
Extent Turned(const Extent& stored, const Turn& turn);

// Maps the stored page (0..width x 0..height, continuous coordinates) onto the turned page.
QTransform ToTransform(const Turn& turn, double width, double height);

// The image turned, pixel for pixel.
QImage Turned(QImage image, const Turn& turn);

}  // namespace nv
