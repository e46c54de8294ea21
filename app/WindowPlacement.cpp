#include "WindowPlacement.h"

#include <QtEndian>

#include <array>

QByteArray WindowPlacement::encode() const {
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
    placement.normal = QRect(QPoint(field(7), field(8)), QPoint(field(9) - 1, field(10) - 1));
    return placement;
}
