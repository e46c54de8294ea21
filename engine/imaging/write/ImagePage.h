#pragma once

// A picture decoded from a file that is no TIFF, written as a TIFF page that keeps every
// sample: grey, RGB or RGBA of 8 or 16 bits, Deflate with the horizontal predictor.

#include <QImage>
#include <QString>

#include <tiffio.h>

namespace nv::writer {

// Writes image as the next page of out, directory included. False and *why when it cannot;
// *spoiled when part of it reached the file.
bool WriteImagePage(TIFF* out, const QImage& image, QString* why, bool* spoiled);

}  // namespace nv::writer
