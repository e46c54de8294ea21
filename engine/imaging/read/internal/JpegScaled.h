#pragma once

// Internal to the TIFF reader: the JPEG streams of JPEG-compressed strips and tiles,
// decoded with libjpeg-turbo, which can scale by 1/2, 1/4 and 1/8 while it decodes (from
// the DCT coefficients), so that a coarse level costs a fraction of a full decode.

#include <QImage>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace nv::tiffdetail {

class JpegStreams {
public:
    enum class Space { Grey, Rgb, YCbCr };

    // tables: the directory's JPEGTables (may be empty), shared by all its streams.
    JpegStreams(const uint8_t* tables, size_t tablesSize, Space space);
    ~JpegStreams();
    JpegStreams(const JpegStreams&) = delete;
    JpegStreams& operator=(const JpegStreams&) = delete;

    // Receives output row y (from 0) of a stream, `width` pixels; false stops the decode.
    using Row = std::function<bool(int y, const QRgb* pixels, int width)>;

    // Decodes one stream at 1 / 2^shift of its size (shift 0 to 3); the rows it hands out
    // are those the stream holds (a stream cut short ends early). False, with *error, when
    // not even the header could be read.
    bool Decode(const uint8_t* data, size_t size, int shift, const Row& row, QString* error);

private:
    struct State;
    std::unique_ptr<State> d;
};

}  // namespace nv::tiffdetail
