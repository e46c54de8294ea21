#include "Page.h"

#include <algorithm>

namespace nv {

namespace {

// Levels stop being useful once they are small enough to scale directly.
constexpr int kSmallestLevel = 64;

QImage halve(const QImage& image) {
    return image.scaled(std::max(1, image.width() / 2), std::max(1, image.height() / 2), Qt::IgnoreAspectRatio,
                        Qt::SmoothTransformation);
}

}  // namespace

Page::Page(QImage pixels) : m_pixels(std::move(pixels)) {}

QImage Page::levelFor(double scale) const {
    if (scale >= 0.5 || m_pixels.isNull()) return m_pixels;
    std::lock_guard lock(m_mutex);
    QImage level = m_pixels;
    for (size_t i = 0;; ++i) {
        // The next level's sides are whole pixels: halved and rounded down.
        const int nextWidth = level.width() / 2, nextHeight = level.height() / 2;
        const double nextScale = double(nextWidth) / m_pixels.width();
        const double nextScaleY = double(nextHeight) / m_pixels.height();
        if (std::min(nextScale, nextScaleY) < scale) return level;
        if (level.width() / 2 < kSmallestLevel || level.height() / 2 < kSmallestLevel) return level;
        if (i == m_levels.size()) m_levels.push_back(halve(level));
        level = m_levels[i];
    }
}

}  // namespace nv
