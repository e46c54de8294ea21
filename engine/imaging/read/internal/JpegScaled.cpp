/*
 * Decodes JPEG streams that share one set of tables into rows of 32-bit pixels, scaled down on
 * request. The constructor loads the tables into a libjpeg decompressor that Decode then uses
 * again for each stream, passing rows to a callback as they come. Fatal libjpeg errors leave
 * through longjmp, so both Start and Decode set their own jump target before calling anything that
 * can fail. One object holds a single decompressor and row buffer, so its Decode calls must not
 * overlap.
 */
#include "JpegScaled.h"

#include <csetjmp>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

namespace nv::tiffdetail {
namespace {

// pub must stay the first member: libjpeg knows only its address, and OnError casts that back to
// the whole struct.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void OnError(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Warnings (corrupt data, a stream cut short) leave what libjpeg could decode.
void OnMessage(j_common_ptr, int) {}

// libjpeg-turbo writes Qt's 0xAARRGGBB pixels directly in the host's byte order.
constexpr J_COLOR_SPACE kQRgbSpace = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? JCS_EXT_BGRA : JCS_EXT_ARGB;
constexpr int kRowsAtOnce = 16;

}  // namespace

struct JpegStreams::State {
    jpeg_decompress_struct cinfo{};
    ErrorManager err{};
    // Kept apart from usable: broken tables make Start fail after the decompressor exists, and the
    // destructor must still free it.
    bool created = false;
    bool usable = false;
    Space space = Space::YCbCr;
    std::vector<uint8_t> tables;
    std::vector<QRgb> rows;
    JSAMPROW pointers[kRowsAtOnce] = {};
};

// Kept free of C++ objects with destructors: a libjpeg error jumps back into it.
static bool Start(JpegStreams::Space space, jpeg_decompress_struct* cinfo, ErrorManager* err, bool* created,
                  const uint8_t* tables, size_t size) {
    cinfo->err = jpeg_std_error(&err->pub);
    err->pub.error_exit = OnError;
    err->pub.emit_message = OnMessage;
    if (setjmp(err->jump)) return false;
    jpeg_create_decompress(cinfo);
    *created = true;
    (void)space;
    if (size > 0) {
        jpeg_mem_src(cinfo, tables, static_cast<unsigned long>(size));
        // FALSE accepts a stream holding tables but no image; the tables stay in cinfo through
        // later aborts.
        jpeg_read_header(cinfo, FALSE);
    }
    return true;
}

JpegStreams::JpegStreams(const uint8_t* tables, size_t tablesSize, Space space) : d(std::make_unique<State>()) {
    d->space = space;
    d->tables.assign(tables, tables + tablesSize);
    d->usable = Start(space, &d->cinfo, &d->err, &d->created, d->tables.data(), d->tables.size());
}

JpegStreams::~JpegStreams() {
    if (d->created) jpeg_destroy_decompress(&d->cinfo);
}

bool JpegStreams::Decode(const uint8_t* data, size_t size, int shift, const Row& row, QString* error) {
    if (!d->usable || size == 0) {
        if (error) *error = QStringLiteral("JPEG: the decoder could not be set up");
        return false;
    }
    jpeg_decompress_struct* cinfo = &d->cinfo;
    // Volatile because both change after setjmp; a plain local would have an indeterminate value
    // after the jump.
    volatile int delivered = 0;
    volatile bool stopped = false;
    if (setjmp(d->err.jump)) {
        jpeg_abort_decompress(cinfo);
        if (error) *error = QStringLiteral("JPEG: %1").arg(QString::fromLocal8Bit(d->err.message));
        // An error after the first accepted row still returns true, with *error set.
        return delivered > 0;
    }
    jpeg_abort_decompress(cinfo);  // whatever an earlier stream left behind
    jpeg_mem_src(cinfo, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK) {
        jpeg_abort_decompress(cinfo);
        if (error) *error = QStringLiteral("JPEG: the stream has no image");
        return false;
    }
    const int components = d->space == Space::Grey ? 1 : 3;
    if (cinfo->num_components != components) {
        jpeg_abort_decompress(cinfo);
        if (error)
            *error =
                QStringLiteral("JPEG: %1 components where %2 were expected").arg(cinfo->num_components).arg(components);
        return false;
    }
    // Replaces libjpeg's own guess, so it must come after the header is read and before
    // decompression starts.
    cinfo->jpeg_color_space = d->space == Space::Grey ? JCS_GRAYSCALE : d->space == Space::Rgb ? JCS_RGB : JCS_YCbCr;
    cinfo->out_color_space = kQRgbSpace;
    cinfo->scale_num = 1;
    // Sizes round up: at shift 3, a width of 250 gives 32 pixels.
    cinfo->scale_denom = 1u << shift;
    jpeg_start_decompress(cinfo);
    const int width = int(cinfo->output_width);
    d->rows.resize(size_t(width) * kRowsAtOnce);
    for (int i = 0; i < kRowsAtOnce; ++i)
        d->pointers[i] = reinterpret_cast<JSAMPROW>(d->rows.data() + size_t(i) * width);
    while (!stopped && cinfo->output_scanline < cinfo->output_height) {
        const int y = int(cinfo->output_scanline);
        const int got = int(jpeg_read_scanlines(cinfo, d->pointers, kRowsAtOnce));
        if (got <= 0) break;
        for (int i = 0; i < got && !stopped; ++i) {
            if (!row(y + i, d->rows.data() + size_t(i) * width, width)) stopped = true;
            else delivered = delivered + 1;
        }
    }
    // Abort, unlike finish, is also valid when the callback stopped before the last row.
    jpeg_abort_decompress(cinfo);
    return true;
}

}  // namespace nv::tiffdetail
