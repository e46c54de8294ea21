#pragma once

// What to decode ahead for a page about to be shown, worked out as the layout will show it:
// the level its scale asks for and its tiles of that level, from the middle outwards.

#include <QPoint>
#include <QSize>

#include <cstdint>
#include <vector>

namespace nv {

struct PagePreparation {
    QSize stored;   // the page's stored pixels
    int width = 0;  // the page as its Orientation tag shows it
    int height = 0;
    float xDpi = 96.0f;
    float yDpi = 96.0f;
    int angle = 0;        // the user's rotation of the page, in degrees
    int clientWidth = 0;  // of the window's client area
    int clientHeight = 0;
    bool fit = true;          // fitted to the window, else at actual size
    bool customZoom = false;  // zoomed by the user to zoomPercent, whatever the mode
    double zoomPercent = 100.0;
    int64_t mostTiles = 1;  // at most this many tiles, at least one
};

struct PreparedTiles {
    int level = 0;
    std::vector<QPoint> tiles;  // tile indices of the level, the middle first
};

// Nothing (level 0, no tiles) for an empty page or client area.
PreparedTiles PrepareTiles(const PagePreparation& page);

}  // namespace nv
