#pragma once

#include <QImage>

#include <mutex>
#include <vector>

namespace nv {

// The decoded pixels of one page. They never change once decoded, so one Page is shared
// by the user-interface thread and the threads that prepare pages in the background.
// Reduced levels (each half the size of the one before) are derived on demand and kept,
// so that a page shown much smaller than its pixels is scaled from a level close to the
// target size and does not shimmer.
class Page {
public:
    explicit Page(QImage pixels);

    int width() const { return m_pixels.width(); }
    int height() const { return m_pixels.height(); }
    const QImage& pixels() const { return m_pixels; }

    // The smallest level at least `scale` times the size of the page along both axes
    // (the full pixels for a scale of 1 or more); builds missing levels first.
    QImage levelFor(double scale) const;

private:
    const QImage m_pixels;
    mutable std::mutex m_mutex;
    mutable std::vector<QImage> m_levels;  // m_levels[i] is half of level i - 1
};

}  // namespace nv
