#pragma once

#include <QColor>
#include <QString>

#include <vector>

namespace nvtest {

// One page of a generated TIFF: a plain colour with a contrasting square in its top-left
// quarter, so that position and orientation can be told apart.
struct FixturePage {
    int width = 64;
    int height = 48;
    QColor color = Qt::red;
    float xDpi = 96.0f;
    float yDpi = 96.0f;
};

// Writes an 8-bit RGB, LZW-compressed TIFF with one directory per page; false on failure.
bool WriteTiff(const QString& path, const std::vector<FixturePage>& pages);

}  // namespace nvtest
