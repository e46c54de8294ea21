#pragma once

#include <QByteArray>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QVariant>

#include <optional>

// The main window's placement as it is stored between runs: a 44-byte little-endian record
// (length, flags, show state, minimised and maximised positions, the normal rectangle as
// left, top, right, bottom), the same bytes on every platform.
struct WindowPlacement {
    enum ShowState : qint32 { Normal = 1, Minimized = 2, Maximized = 3 };
    static constexpr int kSize = 44;

    qint32 flags = 0;
    qint32 showCmd = Normal;
    QPoint minPosition;
    QPoint maxPosition;
    QRect normal;  // the restored window rectangle

    QByteArray encode() const;
    // The placement in a stored value; nothing unless the value is a byte array of exactly
    // 44 bytes.
    // A normal rectangle whose corners do not make a rectangle of positive size (or do not fit
    // the window system's coordinates) comes back as an empty one.
    static std::optional<WindowPlacement> decode(const QVariant& value);
};

// The stored normal rectangle made to show on the screens there are, given by their
// available areas: kept when it lies within them; otherwise put on the screen it overlaps
// most (the nearest when it overlaps none), shrunk to that screen where it is larger, and
// moved inside it. Nothing for an empty rectangle; unchanged when there is no screen.
std::optional<QRect> FitToScreens(const QRect& normal, const QList<QRect>& screens);
