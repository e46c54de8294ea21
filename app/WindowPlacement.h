#pragma once

#include <QByteArray>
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
    static std::optional<WindowPlacement> decode(const QVariant& value);
};
