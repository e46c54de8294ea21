/*
 * Reads the quantized DCT coefficients of a JPEG-in-TIFF page and judges from them how faithfully
 * a page was turned. libtiff hands over the raw strips or tiles, libjpeg decodes them to
 * coefficients, and these are gathered into one block grid per component and turned into unrounded
 * samples. Judge then compares such components, either sample by sample or by transforming the
 * turned samples forward again and measuring them against the quantization steps. Both directions
 * share one cosine table. Psnr compares finished images and needs none of this.
 */
#include "JpegCoefficients.h"

#include <QFile>
#include <QImage>

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <numbers>

#include <jpeglib.h>

namespace nvtest {
namespace {

using TiffPtr = std::unique_ptr<TIFF, void (*)(TIFF*)>;

// A nonzero result tells libtiff that the message is dealt with, so it does not pass it on to the
// global handlers.
int Quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// The options are needed only during the open and are freed on return. A failed open gives an
// empty pointer, for which TIFFClose is not called.
TiffPtr Open(const QString& path) {
    const std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(),
                                                                               TIFFOpenOptionsFree);
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), Quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), Quiet, nullptr);
    return TiffPtr(TIFFOpenExt(QFile::encodeName(path).constData(), "r", options.get()), TIFFClose);
}

// The libjpeg struct must stay the first member: Jump gets a pointer to it and casts that back to
// the whole.
struct JumpError {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};
// libjpeg requires that error_exit does not return, so this goes back to the setjmp in
// ReadComponents.
void Jump(j_common_ptr info) { std::longjmp(reinterpret_cast<JumpError*>(info->err)->jump, 1); }
void Silent(j_common_ptr, int) {}

// Entry u * 8 + x is the cosine of frequency u at sample x, scaled so that the eight rows are
// orthonormal. That is why the same table serves the inverse transform in ReadComponents and the
// forward one in Judge.
const double* Basis() {
    static double basis[64];
    static bool made = false;
    if (!made) {
        for (int u = 0; u < 8; ++u)
            for (int x = 0; x < 8; ++x)
                basis[u * 8 + x] = (u ? 1.0 : std::sqrt(0.5)) / 2 * std::cos((2 * x + 1) * u * std::numbers::pi / 16);
        made = true;
    }
    return basis;
}

}  // namespace

std::optional<std::vector<Component>> ReadComponents(const QString& path, int page) {
    const TiffPtr tif = Open(path);
    if (!tif || !TIFFSetDirectory(tif.get(), tdir_t(page))) return std::nullopt;
    TIFF* t = tif.get();
    uint32_t width = 0, height = 0, tw = 0, tl = 0, rps = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
    const bool tiled = TIFFIsTiled(t);
    // Strips are treated as tiles as wide as the page. Rows per strip may exceed the page, as
    // libtiff's default does, hence the clamp to the height.
    if (tiled) TIFFGetField(t, TIFFTAG_TILEWIDTH, &tw), TIFFGetField(t, TIFFTAG_TILELENGTH, &tl);
    else TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rps), tw = width, tl = std::min(rps, height);
    uint32_t tablesSize = 0;
    const uint8_t* tables = nullptr;
    TIFFGetField(t, TIFFTAG_JPEGTABLES, &tablesSize, &tables);

    std::vector<Component> comps;
    jpeg_decompress_struct info{};
    JumpError error{};
    // jpeg_std_error fills in every handler, so our own two must be set after it, and all of it
    // before the decompressor is created, which can already report errors.
    info.err = jpeg_std_error(&error.base);
    error.base.error_exit = Jump;
    error.base.emit_message = Silent;
    jpeg_create_decompress(&info);
    std::vector<uint8_t> raw;
    bool ok = true;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return std::nullopt;
    }
    // Tables shared by all chunks come as a stream without an image, which FALSE permits. They
    // stay in info and serve each abbreviated chunk that follows.
    if (tables) {
        jpeg_mem_src(&info, const_cast<uint8_t*>(tables), tablesSize);
        jpeg_read_header(&info, FALSE);
    }
    const uint32_t chunks = tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
    const uint32_t across = (width + tw - 1) / tw;
    for (uint32_t i = 0; i < chunks && ok; ++i) {
        raw.resize(TIFFGetStrileByteCount(t, i));
        const tmsize_t n = tiled ? TIFFReadRawTile(t, i, raw.data(), tmsize_t(raw.size()))
                                 : TIFFReadRawStrip(t, i, raw.data(), tmsize_t(raw.size()));
        ok = n == tmsize_t(raw.size());
        jpeg_mem_src(&info, raw.data(), (unsigned long)raw.size());
        jpeg_read_header(&info, TRUE);
        // Gives the stored coefficients with no inverse transform. The arrays belong to libjpeg
        // and last until the abort below, so they are copied out before it.
        jvirt_barray_ptr* arrays = jpeg_read_coefficients(&info);
        int maxH = 1, maxV = 1;
        for (int c = 0; c < info.num_components; ++c) {
            maxH = std::max(maxH, info.comp_info[c].h_samp_factor);
            maxV = std::max(maxV, info.comp_info[c].v_samp_factor);
        }
        // The first chunk supplies sampling factors and steps, but the sizes come from the page.
        // At 37 pixels across, a component with factor 1 of 2 has (37 + 2 - 1) / 2 = 19 samples,
        // in 3 blocks.
        if (comps.empty()) {
            comps.resize(size_t(info.num_components));
            for (int c = 0; c < info.num_components; ++c) {
                Component& k = comps[size_t(c)];
                k.h = info.comp_info[c].h_samp_factor, k.v = info.comp_info[c].v_samp_factor;
                k.width = (width * uint32_t(k.h) + uint32_t(maxH) - 1) / uint32_t(maxH);
                k.height = (height * uint32_t(k.v) + uint32_t(maxV) - 1) / uint32_t(maxV);
                k.blocksAcross = (k.width + 7) / 8, k.blocksDown = (k.height + 7) / 8;
                k.blocks.assign(size_t(k.blocksAcross) * k.blocksDown, {});
                std::copy(info.comp_info[c].quant_table->quantval, info.comp_info[c].quant_table->quantval + 64,
                          k.quant.begin());
            }
        }
        const uint32_t x0 = (i % across) * tw, y0 = (i / across) * tl;
        for (int c = 0; c < info.num_components; ++c) {
            Component& k = comps[size_t(c)];
            // The chunk's corner in blocks of this component: x0 = 16 at half sampling is sample
            // 8, so block 1.
            const uint32_t bx0 = x0 * uint32_t(k.h) / uint32_t(maxH) / 8, by0 = y0 * uint32_t(k.v) / uint32_t(maxV) / 8;
            for (uint32_t r = 0; r < info.comp_info[c].height_in_blocks; ++r) {
                JBLOCKARRAY row =
                    (*info.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&info), arrays[c], r, 1, FALSE);
                // Tiles at the right and bottom edges reach past the page, and their blocks
                // outside the grid are dropped.
                for (uint32_t b = 0; b < info.comp_info[c].width_in_blocks; ++b)
                    if (bx0 + b < k.blocksAcross && by0 + r < k.blocksDown)
                        std::copy(row[0][b], row[0][b] + 64, k.Block(bx0 + b, by0 + r).begin());
            }
        }
        // Releases this chunk's coefficients and readies info for the next one, while the shared
        // tables are kept.
        jpeg_abort_decompress(&info);
    }
    jpeg_destroy_decompress(&info);
    if (!ok) return std::nullopt;
    const double* basis = Basis();
    for (Component& k : comps) {
        k.samples.assign(size_t(k.width) * k.height, 0);
        for (uint32_t by = 0; by < k.blocksDown; ++by)
            for (uint32_t bx = 0; bx < k.blocksAcross; ++bx)
                for (uint32_t y = 0; y < 8 && by * 8 + y < k.height; ++y)
                    for (uint32_t x = 0; x < 8 && bx * 8 + x < k.width; ++x) {
                        // The inverse DCT of one sample, with neither the usual shift by 128 nor
                        // any clamping or rounding. A block with only a DC of 20 at step 8 gives
                        // 160 / 8 = 20 everywhere.
                        double s = 0;
                        for (int v = 0; v < 8; ++v)
                            for (int u = 0; u < 8; ++u)
                                s += basis[v * 8 + int(y)] * basis[u * 8 + int(x)] *
                                     k.Block(bx, by)[size_t(v * 8 + u)] * k.quant[size_t(v * 8 + u)];
                        k.samples[size_t(by * 8 + y) * k.width + bx * 8 + x] = s;
                    }
    }
    return comps;
}

namespace {

// The stored sample shown at (x, y) of a plane of w x h samples turned clockwise by angle.
std::pair<uint32_t, uint32_t> Source(int angle, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    // w and h are those of the stored plane, not the shown one. At 90 degrees with w = 3 and h =
    // 2, the shown corner (0, 0) comes from (0, 1), the stored bottom left.
    switch (angle) {
    case 90: return {y, h - 1 - x};
    case 180: return {w - 1 - x, h - 1 - y};
    case 270: return {w - 1 - y, x};
    default: return {x, y};
    }
}

}  // namespace

Verdict Judge(const Component& from, Component& to, int angle, bool expectExact) {
    const bool quarter = angle % 180 != 0;
    const uint32_t w = quarter ? from.height : from.width, h = quarter ? from.width : from.height;
    Verdict verdict;
    if (to.width != w || to.height != h) return {false, 1e9};
    const auto turned = [&](uint32_t x, uint32_t y) {
        // Positions past the edge take the nearest edge sample, which fills out the partial blocks
        // that the coefficient check transforms.
        const auto [sx, sy] = Source(angle, std::min(x, w - 1), std::min(y, h - 1), from.width, from.height);
        return from.samples[size_t(sy) * from.width + sx];
    };
    if (expectExact) {
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                if (std::abs(turned(x, y) - to.samples[size_t(y) * w + x]) > 1e-6) verdict.exact = false;
        return verdict;
    }
    // In this mode the result lies in worst, and exact says nothing about the samples.
    verdict.exact = false;
    const double* basis = Basis();
    for (uint32_t by = 0; by < to.blocksDown; ++by)
        for (uint32_t bx = 0; bx < to.blocksAcross; ++bx)
            for (int v = 0; v < 8; ++v)
                for (int u = 0; u < 8; ++u) {
                    double exact = 0;
                    for (uint32_t y = 0; y < 8; ++y)
                        for (uint32_t x = 0; x < 8; ++x)
                            exact += basis[v * 8 + int(y)] * basis[u * 8 + int(x)] * turned(bx * 8 + x, by * 8 + y);
                    const double q = to.quant[size_t(v * 8 + u)];
                    // Rounding to the nearest step is off by at most half of it. At step 10, an
                    // exact 47 stored as 5 gives 3 - 5 = -2 and leaves worst alone; stored as 4 it
                    // gives 7 - 5 = 2.
                    const double excess = std::abs(exact - to.Block(bx, by)[size_t(v * 8 + u)] * q) - q / 2;
                    verdict.worst = std::max(verdict.worst, excess);
                }
    return verdict;
}

double Psnr(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return 0;
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            for (const int shift : {0, 8, 16}) {
                // Converted before subtracting, since the channels are unsigned and a negative
                // difference would wrap. The shifts cover blue, green and red and leave out alpha.
                const double d = double((p >> shift) & 0xFF) - double((q >> shift) & 0xFF);
                sum += d * d;
            }
        }
    const double mse = sum / (3.0 * a.width() * a.height());
    // Equal images would divide by zero, hence the fixed value. A mean squared error of 1 gives
    // about 48.1 dB.
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

bool MovesWholeBlocks(const Component& c, int angle) {
    // The edge a turn brings to the start must be whole blocks of the component.
    const bool rows = c.height % 8 == 0, columns = c.width % 8 == 0;
    // A component of 16 x 20 samples passes at 270 degrees, as 16 is a multiple of 8, but fails at
    // 90 and 180 because of the 20 rows.
    return angle == 90 ? rows : angle == 270 ? columns : angle == 180 ? rows && columns : true;
}

}  // namespace nvtest
