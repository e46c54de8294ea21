#pragma once

// Room imaging/write/: writing pages into a new TIFF file, turned, losslessly wherever the
// compression allows; what its parts share is in page/, the DCT-domain turn in jpeg/.

#include <QString>

#include <functional>
#include <memory>

#include <tiffio.h>

class QImage;

namespace nv {

// Writes pages of existing TIFF files into a new TIFF file, each turned clockwise by a
// multiple of 90 degrees, losslessly wherever the compression allows.
//
// A page that is not turned is copied without decoding: its tags and its compressed strips
// or tiles, byte for byte. A JPEG page is turned block by block in the DCT domain, with its
// own quantization and Huffman tables: exactly, where its size allows, and otherwise losing
// only what must move by less than a block. Any other page is decoded, turned at the sample
// level and encoded again with the same compression and sample layout (old-style JPEG, and
// compressions libtiff cannot write, with Deflate). A turned page's Orientation tag is baked
// into its pixels and set to 1; its resolution is swapped with its axes.
//
// Turning a page holds at most a fixed budget of samples, whatever its size: tiled pages are
// turned tile by tile, and striped pages too large for the budget go through an unnamed file
// of decoded tiles in the work folder. libtiff's messages never reach stderr: they are
// collected per file, returned in *error and logged under "norvale.writeback".
class TiffPageWriter {
public:
    static constexpr qint64 kDefaultSampleBudget = qint64(256) << 20;  // as the viewer's tile cache
    struct Options {
        QString workFolder;  // for pages too large for the budget; the temporary folder when empty
        qint64 sampleBudget = kDefaultSampleBudget;
    };

    // Creates (truncates) path for writing; BigTIFF when bigTiff. Null and *error on failure.
    static std::unique_ptr<TiffPageWriter> Create(const QString& path, bool bigTiff, QString* error,
                                                  const Options& options);
    static std::unique_ptr<TiffPageWriter> Create(const QString& path, bool bigTiff, QString* error);
    // Writes into the file open as fd (emptied now; the caller keeps its own descriptor), for
    // a file that has no name yet or whose name must not be opened again; name is for messages.
    static std::unique_ptr<TiffPageWriter> Create(int fd, const QString& name, bool bigTiff, QString* error,
                                                  const Options& options);
    ~TiffPageWriter();  // closes without reporting; call Close to learn the outcome
    TiffPageWriter(const TiffPageWriter&) = delete;
    TiffPageWriter& operator=(const TiffPageWriter&) = delete;

    // Appends page `page` (0-based, main IFD chain) of the TIFF file `source` as the next
    // page, turned clockwise by angle (a multiple of 90) as the page is displayed, that is
    // with its Orientation tag applied. Its reduced-resolution images (SubIFDs) follow it,
    // each turned as the page is; one that cannot be written fails the page. The source stays open until a call names
    // another file, so the pages of one file are best appended in order.
    //
    // False and *error when the page cannot be written. A page refused before anything of it
    // was written (unreadable source, damaged data, unsupported layout) leaves the output as
    // it was and later pages may still be appended; a failure while writing makes every later
    // call fail, and the file must then be thrown away.
    bool AppendPage(const QString& source, int page, int angle, QString* error);

    // Appends a picture decoded from a file that is no TIFF, as it is, losslessly: grey, RGB
    // or RGBA samples of 8 or 16 bits, Deflate, with its resolution and colour profile.
    bool AppendImage(const QImage& image, QString* error);

    // Writes what is pending, flushes the file to disk and closes it. False when anything
    // failed, now or in an earlier call, or when no page was written.
    bool Close(QString* error);

    // The most bytes of samples held at once by any page appended so far.
    qint64 PeakSampleBytes() const;

    // What stopped the last call that failed, in plain words: without the file's name and
    // libtiff's own lines, which *error carries besides.
    QString Problem() const;

private:
    // Appends a page that write(out, why, spoiled) writes, directory included; as AppendImage
    // does. Keeps the pictures' code (and Qt's GUI library) out of what only copies and turns.
    bool AppendWritten(const std::function<bool(TIFF*, QString*, bool*)>& write, QString* error);

    struct Impl;
    explicit TiffPageWriter(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

// Whether the file at path needs BigTIFF to be rewritten (it is BigTIFF already, or its size
// is above ~3.5 GiB).
bool NeedsBigTiff(const QString& path);

}  // namespace nv
