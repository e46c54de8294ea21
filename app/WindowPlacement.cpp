/*
 * Turns a window placement into its stored record and back, and fits a rectangle to the current
 * screens. The encoder and decoder share one field order, so a change to either must be matched in
 * the other. A record with an unusable rectangle still decodes, keeping its other fields and an
 * empty rectangle, which the fitting step answers with nothing.
 */
#include "WindowPlacement.h"

#include <QRegion>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <limits>

QByteArray WindowPlacement::encode() const {
    // Right and bottom are stored one past the last pixel, unlike QRect::right(): left 100 and
    // width 800 give 900. The eleven 4-byte fields must fill kSize exactly.
    const std::array<qint32, 11> fields = {kSize,
                                           flags,
                                           showCmd,
                                           minPosition.x(),
                                           minPosition.y(),
                                           maxPosition.x(),
                                           maxPosition.y(),
                                           normal.left(),
                                           normal.top(),
                                           normal.left() + normal.width(),
                                           normal.top() + normal.height()};
    QByteArray bytes(kSize, '\0');
    for (size_t i = 0; i < fields.size(); ++i) qToLittleEndian<qint32>(fields[i], bytes.data() + 4 * i);
    return bytes;
}

std::optional<WindowPlacement> WindowPlacement::decode(const QVariant& value) {
    if (value.typeId() != QMetaType::QByteArray) return std::nullopt;
    const QByteArray bytes = value.toByteArray();
    if (bytes.size() != kSize) return std::nullopt;
    const auto field = [&bytes](int i) { return qFromLittleEndian<qint32>(bytes.constData() + 4 * i); };
    WindowPlacement placement;
    placement.flags = field(1);
    placement.showCmd = field(2);
    placement.minPosition = {field(3), field(4)};
    placement.maxPosition = {field(5), field(6)};
    // In 64 bits: the stored corners may be anything, and a rectangle that Qt's integers cannot
    // hold is no placement.
    const qint64 left = field(7), top = field(8), width = qint64(field(9)) - left, height = qint64(field(10)) - top;
    constexpr qint64 kMax = std::numeric_limits<int>::max();
    if (width > 0 && height > 0 && width <= kMax && height <= kMax && left + width <= kMax && top + height <= kMax)
        placement.normal = QRect(int(left), int(top), int(width), int(height));
    return placement;
}

std::optional<QRect> FitToScreens(const QRect& normal, const QList<QRect>& screens) {
    if (normal.isEmpty()) return std::nullopt;
    if (screens.isEmpty()) return normal;
    QRegion desktop;
    for (const QRect& screen : screens) desktop += screen;
    // Testing against the union keeps a window that spans adjacent screens where it is.
    if (QRegion(normal).subtracted(desktop).isEmpty()) return normal;

    const auto overlap = [&normal](const QRect& screen) {
        const QRect common = normal.intersected(screen);
        return qint64(common.width()) * common.height();
    };
    const auto distance = [centre = normal.center()](const QRect& screen) {
        const qint64 dx =
            std::max<qint64>({qint64(screen.left()) - centre.x(), qint64(centre.x()) - screen.right(), 0});
        const qint64 dy =
            std::max<qint64>({qint64(screen.top()) - centre.y(), qint64(centre.y()) - screen.bottom(), 0});
        return dx * dx + dy * dy;
    };
    const QRect* target = &screens.front();
    for (const QRect& screen : screens) {
        const qint64 more = overlap(screen) - overlap(*target);
        // Distance counts only when neither screen overlaps the window; on a tie the earlier
        // screen stays.
        if (more > 0 || (more == 0 && overlap(screen) == 0 && distance(screen) < distance(*target))) target = &screen;
    }
    // Shrinking comes first so that the upper bounds below never fall under the lower ones, which
    // std::clamp requires. QRect::right() is inclusive, hence the + 1: on a screen spanning 0 to
    // 1919, a width of 800 allows x up to 1120.
    const QSize size = normal.size().boundedTo(target->size());
    const int x = std::clamp(normal.x(), target->left(), target->right() - size.width() + 1);
    const int y = std::clamp(normal.y(), target->top(), target->bottom() - size.height() + 1);
    return QRect(QPoint(x, y), size);
}
