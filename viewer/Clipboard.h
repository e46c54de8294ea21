#pragma once

#include <QtGlobal>

namespace nv {

// The most pixels a page goes to the clipboard with: 32 million, 128 MB as 32-bit pixels,
// which every receiving program we tried took without stalling the desktop.
constexpr qint64 kClipboardPixels = qint64(1) << 25;

// By what power of two a page of width x height is reduced to go to the clipboard: the
// smallest that brings it within limit pixels (1 when it fits as it is).
int ClipboardReduction(qint64 width, qint64 height, qint64 limit = kClipboardPixels);

}  // namespace nv
