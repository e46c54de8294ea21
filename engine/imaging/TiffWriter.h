#pragma once

#include <QString>

#include <memory>

namespace nv {

// Writes pages of existing TIFF files into a new TIFF file, each turned clockwise by a
// multiple of 90 degrees, losslessly where the compression allows.
//
// A page that is not turned is copied without decoding: its tags and its compressed strips
// or tiles, byte for byte. A turned page is decoded, turned at the sample level and encoded
// again with the same compression and sample layout; its Orientation tag is baked into the
// pixels and set to 1. JPEG pages are encoded again as JPEG (quality 95); old-style JPEG
// and compressions libtiff cannot write are encoded with Deflate instead.
//
// libtiff's messages never reach stderr: they are collected per file and returned in *error.
class TiffPageWriter {
public:
    // Creates (truncates) path for writing; BigTIFF when bigTiff. Null and *error on failure.
    static std::unique_ptr<TiffPageWriter> Create(const QString& path, bool bigTiff, QString* error);
    ~TiffPageWriter();  // closes without reporting; call Close to learn the outcome
    TiffPageWriter(const TiffPageWriter&) = delete;
    TiffPageWriter& operator=(const TiffPageWriter&) = delete;

    // Appends page `page` (0-based, main IFD chain) of the TIFF file `source` as the next
    // page, turned clockwise by angle (a multiple of 90) as the page is displayed, that is
    // with its Orientation tag applied. The source stays open until a call names another
    // file, so the pages of one file are best appended in order.
    //
    // False and *error when the page cannot be written. A page refused before anything of it
    // was written (unreadable source, damaged data, unsupported layout, too large) leaves the
    // output as it was and later pages may still be appended; a failure while writing makes
    // every later call fail, and the file must then be thrown away.
    bool AppendPage(const QString& source, int page, int angle, QString* error);

    // Writes what is pending, flushes the file to disk and closes it. False when anything
    // failed, now or in an earlier call, or when no page was written.
    bool Close(QString* error);

    // Largest decoded page (all samples of all planes) that is turned, in bytes.
    static constexpr qint64 kMaxDecodedBytes = qint64(1) << 31;

private:
    struct Impl;
    explicit TiffPageWriter(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

// Whether the file at path needs BigTIFF to be rewritten (it is BigTIFF already, or its size
// is above ~3.5 GiB).
bool NeedsBigTiff(const QString& path);

}  // namespace nv
