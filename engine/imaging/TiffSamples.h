#pragma once

// Internal to TiffReader: the generic sample decoder. Not part of the engine's API.

#include <QImage>
#include <QString>

#include <tiffio.h>

#include <functional>
#include <stop_token>

namespace nv::tiffdetail {

// Receives the decoder's own messages (libtiff's arrive through the handle's handlers).
using Note = std::function<void(const QString&)>;

// Largest single buffer libtiff or the decoder allocates, in bytes.
inline constexpr qint64 kMaxAlloc = qint64(1) << 30;

// Decodes the current directory of `tif` from its raw samples: strips or tiles, contiguous
// or separate planes, 1..32-bit and 64-bit integers (unsigned and signed), 16/24/32/64-bit
// floats; grey, palette, RGB and CMYK (ICC-converted with lcms2 when the page has a
// profile), with associated or unassociated alpha. The result is in stored (top-left)
// order, white where the data is missing or broken. Null when nothing could be decoded,
// when the page's layout is impossible or when `stop` was requested.
QImage DecodeSamples(TIFF* tif, std::stop_token stop, const Note& note);

}  // namespace nv::tiffdetail
