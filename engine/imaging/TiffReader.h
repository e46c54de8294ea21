#pragma once

#include <QImage>
#include <QString>

#include <memory>
#include <stop_token>
#include <vector>

namespace nv {

// One page (a directory of the main IFD chain) as it is displayed: width, height and
// resolution are those of the page after its Orientation tag has been applied.
struct TiffPageInfo {
    int width = 0;
    int height = 0;
    float xDpi = 96.0f;   // dots per inch; 96 x 96 when the file has no resolution tags
    float yDpi = 96.0f;
    int orientation = 1;  // the stored tag, 1..8 (1 when absent or invalid)
    int compression = 1;
    int bitsPerSample = 1;
    int samplesPerPixel = 1;
    int photometric = 0;
    int sampleFormat = 1;
    int planarConfig = 1;
    bool tiled = false;
};

// Reads the pages of one TIFF file with libtiff. Messages of libtiff are captured per
// file and never reach stderr. The reader owns its libtiff handle; DecodePage may be
// called from any thread (calls are serialised on the handle).
class TiffReader {
public:
    // Null when the file is no TIFF or its first directory cannot be read; *error then
    // holds what libtiff said.
    static std::unique_ptr<TiffReader> Open(const QString& path, QString* error = nullptr);
    ~TiffReader();
    TiffReader(const TiffReader&) = delete;
    TiffReader& operator=(const TiffReader&) = delete;

    int PageCount() const;
    const TiffPageInfo& Info(int page) const;

    // The page's pixels, oriented, as Format_RGB32 (opaque) or Format_ARGB32_Premultiplied.
    // Null when nothing of the page could be decoded; a page that breaks off part way
    // gives what was read, the rest white. Returns early (null) once stop is requested.
    QImage DecodePage(int page, std::stop_token stop = {});

    // Errors and warnings libtiff reported for this file so far, one per line.
    QString Messages() const;

    // Largest page the reader decodes in one piece, in pixels; larger pages are refused
    // with a message instead of exhausting memory.
    static constexpr qint64 kMaxPixels = qint64(1) << 28;

private:
    struct Impl;
    explicit TiffReader(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

}  // namespace nv
