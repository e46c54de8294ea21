// TiffReader on small files written by the test: one multi-page file built from a table of
// page parameters, each page checked for size, resolution and a few exact pixels; plus the
// reader's behaviour on broken, huge, looping and concurrent input.

#include "Fixtures.h"
#include "Image.h"
#include "TiffReader.h"

#include <tiffio.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <lcms2.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

using nv::TiffReader;
using nvtest::PageParams;

namespace {

// One probe of a decoded page. PixelNear reads the image's 32-bit word at (x, y) and compares it
// with rgba channel by channel, alpha included, so an opaque expectation has to carry alpha 255,
// as qRgb gives it.
struct Pixel {
    int x, y;   // in the displayed (oriented) page
    QRgb rgba;  // expected value as stored in the QImage (premultiplied when it has alpha)
};

// One page of the shared file together with what the reader must report for it. The spec holds the
// stored size and resolution, while width, height, xDpi and yDpi are those of the displayed page,
// so they differ from the spec under a quarter turn or another unit. Cases fills the fields by
// position up to pixels; a field inserted before that would shift the values.
struct PageCase {
    const char* name;
    PageParams spec = nvtest::BarePage();
    int width, height;  // displayed size
    float xDpi, yDpi;
    std::vector<Pixel> pixels;
    int tolerance = 0;  // per channel
    QImage::Format format = QImage::Format_RGB32;
};

QRgb Grey(int v) { return qRgb(v, v, v); }
// The cast cuts towards zero, so adding a half gives the nearest integer for values of zero and
// above: 62403 * 255.0 / 65535 is 242.8 and becomes 243.
int Round(double v) { return int(v + 0.5); }

// Laid out as libtiff takes a palette: 256 reds, then 256 greens, then 256 blues, each 16 bits
// wide. An 8-bit level times 257 is the same level in 16 bits (255 * 257 = 65535), so scaling back
// loses nothing. Entry 19 is red 19, green 255 - 19 = 236 and blue 19 * 7 = 133.
std::vector<uint16_t> TestColormap() {
    std::vector<uint16_t> map(3 * 256);
    for (int i = 0; i < 256; ++i) {
        map[i] = uint16_t(i * 257);
        map[256 + i] = uint16_t((255 - i) * 257);
        map[512 + i] = uint16_t(((i * 7) & 255) * 257);
    }
    return map;
}

// A CMYK output profile that ignores black: (C, M, Y, K) shows as sRGB (255 - C, 255 - M,
// 255 - Y). Naive conversion would show K = 255 as black, so it tells which one was used.
QByteArray CmykProfileIgnoringBlack() {
    // Built on the first call and kept for the process, since Cases runs many times and asks for
    // the profile each time.
    static const QByteArray bytes = [] {
        cmsHPROFILE srgb = cmsCreate_sRGBProfile();
        cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
        // The sampler below runs this transform once for each grid node of the table. The nodes
        // then hold plain numbers, so the transform is needed while sampling and not by the
        // finished profile.
        cmsHTRANSFORM toLab = cmsCreateTransform(srgb, TYPE_RGB_16, lab, TYPE_Lab_16, INTENT_RELATIVE_COLORIMETRIC, 0);
        cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
        cmsSetProfileVersion(profile, 4.3);
        // An output profile with CMYK as device space and Lab as connection space: its AToB0 table
        // therefore takes four inks and gives three Lab values, which is why the pipeline has 4
        // inputs and 3 outputs.
        cmsSetDeviceClass(profile, cmsSigOutputClass);
        cmsSetColorSpace(profile, cmsSigCmykData);
        cmsSetPCS(profile, cmsSigLabData);
        cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
        cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, 4, 3);
        // Five grid points for each of the four inks make 5 * 5 * 5 * 5 = 625 nodes of three
        // values. They start without data and are filled by the sampler.
        cmsStage* clut = cmsStageAllocCLut16bit(nullptr, 5, 4, 3, nullptr);
        // Must stay without captures, because lcms2 takes a plain function pointer; the transform
        // comes in through the user pointer instead. Black is ignored simply because in[3] is not
        // read: (0, 0, 0, 65535) becomes RGB (65535, 65535, 65535), the same white as no ink.
        const auto sampler = [](const cmsUInt16Number in[], cmsUInt16Number out[], void* transform) -> cmsInt32Number {
            const cmsUInt16Number rgb[3] = {cmsUInt16Number(65535 - in[0]), cmsUInt16Number(65535 - in[1]),
                                            cmsUInt16Number(65535 - in[2])};
            cmsDoTransform(static_cast<cmsHTRANSFORM>(transform), rgb, out, 1);
            // A zero here would make lcms2 stop sampling and leave the remaining nodes unfilled.
            return TRUE;
        };
        cmsStageSampleCLut16bit(clut, sampler, toLab, 0);
        // lcms2 saves a v4 AToB table as curves, CLUT, curves.
        cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 4, nullptr));
        // From its insertion on, a stage belongs to the pipeline, so freeing the pipeline below
        // frees the three stages too and they must not be freed one by one.
        cmsPipelineInsertStage(pipeline, cmsAT_END, clut);
        cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
        cmsWriteTag(profile, cmsSigAToB0Tag, pipeline);
        cmsUInt32Number size = 0;
        // With a null buffer the call works out the size needed; the second call then fills a
        // buffer of exactly that size.
        if (!cmsSaveProfileToMem(profile, nullptr, &size)) ADD_FAILURE() << "cannot build the CMYK profile";
        QByteArray data(qsizetype(size), '\0');
        cmsSaveProfileToMem(profile, data.data(), &size);
        // Writing the tag gave the profile its own copy of the pipeline, so this one is still ours
        // to free.
        cmsPipelineFree(pipeline);
        cmsCloseProfile(profile);
        cmsDeleteTransform(toLab);
        cmsCloseProfile(lab);
        cmsCloseProfile(srgb);
        return data;
    }();
    return bytes;
}

// Every case is a page of the same file, in this order.
std::vector<PageCase> Cases() {
    // A case's place here is its page number in the shared file, the parameter of TiffReaderPages
    // and the index other tests use: cases[0], [1], [4] and [10] are picked by number. Add new
    // cases at the end, or those tests will silently work on another page.
    std::vector<PageCase> cases;
    {
        PageCase c{"Grey8Uncompressed300Dpi", nvtest::BarePage(), 40, 30, 300, 300, {}};
        c.spec.width = 40, c.spec.height = 30;
        c.spec.xres = c.spec.yres = 300, c.spec.resolutionUnit = RESUNIT_INCH;
        // The mask makes the ramp wrap: at (39, 29) it is 39 * 6 + 29 = 263, stored as 7.
        c.spec.sample = [](uint32_t x, uint32_t y, int) { return double((x * 6 + y) & 255); };
        c.pixels = {{0, 0, Grey(0)}, {10, 5, Grey(65)}, {39, 29, Grey(7)}};
        cases.push_back(c);
    }
    {
        PageCase c{"Rgb8LzwCentimetres", nvtest::BarePage(), 64, 20, 254, 127, {}};
        c.spec.width = 64, c.spec.height = 20, c.spec.spp = 3;
        c.spec.photometric = PHOTOMETRIC_RGB, c.spec.compression = COMPRESSION_LZW;
        // Dots per centimetre turn into dots per inch by 2.54: 100 becomes 254 and 50 becomes 127.
        // The two axes differ, so a swap of x and y shows.
        c.spec.xres = 100, c.spec.yres = 50, c.spec.resolutionUnit = RESUNIT_CENTIMETER;
        c.spec.sample = [](uint32_t x, uint32_t y, int s) { return double(s == 0 ? x * 4 : s == 1 ? y * 12 : 200); };
        c.pixels = {{0, 0, qRgb(0, 0, 200)}, {63, 19, qRgb(252, 228, 200)}, {10, 3, qRgb(40, 36, 200)}};
        cases.push_back(c);
    }
    {
        PageCase c{"Rgb8DeflatePlanarNoResolution", nvtest::BarePage(), 33, 17, 96, 96, {}};
        c.spec.width = 33, c.spec.height = 17, c.spec.spp = 3;
        c.spec.photometric = PHOTOMETRIC_RGB, c.spec.compression = COMPRESSION_ADOBE_DEFLATE;
        // Each colour plane has its own strips, of 5, 5, 5 and 2 rows, twelve in the page. The
        // short last strip is covered by the probe in row 16, whose three channels come from three
        // different strips.
        c.spec.planar = PLANARCONFIG_SEPARATE, c.spec.rowsPerStrip = 5;
        c.spec.sample = [](uint32_t x, uint32_t y, int s) {
            return double(s == 0 ? x * 7 : s == 1 ? 255 - y * 10 : (x + y) * 3);
        };
        c.pixels = {{0, 0, qRgb(0, 255, 0)}, {32, 16, qRgb(224, 95, 144)}, {5, 9, qRgb(35, 165, 42)}};
        cases.push_back(c);
    }
    {
        PageCase c{"Bilevel1BitG4UnitlessResolution", nvtest::BarePage(), 50, 40, 200, 100, {}};
        c.spec.width = 50, c.spec.height = 40, c.spec.bps = 1;
        c.spec.photometric = PHOTOMETRIC_MINISWHITE, c.spec.compression = COMPRESSION_CCITTFAX4;
        // Without a unit the expected values are the bare numbers, 200 and 100, read as dots per
        // inch.
        c.spec.xres = 200, c.spec.yres = 100, c.spec.resolutionUnit = RESUNIT_NONE;
        // Squares of 5 pixels: (17, 3) lies in square (3, 0), whose sum is odd, so its bit is 1
        // and it shows black, while (12, 3) in square (2, 0) shows white. A row of 50 bits ends
        // two bits into its seventh byte.
        c.spec.sample = [](uint32_t x, uint32_t y, int) { return double((x / 5 + y / 5) % 2); };  // 1 = black
        c.pixels = {{0, 0, Grey(255)}, {5, 0, Grey(0)}, {49, 39, Grey(255)}, {17, 3, Grey(0)}, {12, 3, Grey(255)}};
        cases.push_back(c);
    }
    {
        PageCase c{"Grey4PackBits", nvtest::BarePage(), 20, 10, 96, 96, {}};
        c.spec.width = 20, c.spec.height = 10, c.spec.bps = 4, c.spec.compression = COMPRESSION_PACKBITS;
        // Four bits hold 0 to 15, and 255 / 15 = 17 grey levels lie between neighbours: 5 shows as
        // 85, and column 19 holds 19 % 16 = 3 and shows as 51.
        c.spec.sample = [](uint32_t x, uint32_t, int) { return double(x % 16); };
        c.pixels = {{0, 0, Grey(0)}, {5, 2, Grey(85)}, {15, 9, Grey(255)}, {19, 0, Grey(51)}};
        cases.push_back(c);
    }
    {
        PageCase c{"Palette8", nvtest::BarePage(), 16, 16, 72, 72, {}};
        c.spec.width = 16, c.spec.height = 16, c.spec.photometric = PHOTOMETRIC_PALETTE;
        c.spec.colormap = TestColormap();
        c.spec.xres = c.spec.yres = 72;  // no unit tag: inch
        // The sample is a palette index, here each of the 256 entries once. At (3, 1) it is 3 + 16
        // = 19, which TestColormap gives as (19, 236, 133); at (15, 15) it is 255, whose blue is
        // 1785 & 255 = 249.
        c.spec.sample = [](uint32_t x, uint32_t y, int) { return double((x + 16 * y) & 255); };
        c.pixels = {{0, 0, qRgb(0, 255, 0)}, {3, 1, qRgb(19, 236, 133)}, {15, 15, qRgb(255, 0, 249)}};
        cases.push_back(c);
    }
    {
        PageCase c{"Grey16", nvtest::BarePage(), 40, 4, 96, 96, {}};
        c.spec.width = 40, c.spec.height = 4, c.spec.bps = 16;
        // The largest sample, 39 * 1600 + 3 = 62403, stays within 16 bits, so nothing wraps.
        c.spec.sample = [](uint32_t x, uint32_t y, int) { return double(x * 1600 + y); };
        c.pixels = {
            {0, 0, Grey(0)}, {39, 3, Grey(Round(62403 * 255.0 / 65535))}, {20, 0, Grey(Round(32000 * 255.0 / 65535))}};
        cases.push_back(c);
    }
    {
        PageCase c{"Float32ScaledToPageRange", nvtest::BarePage(), 32, 8, 96, 96, {}};
        c.spec.width = 32, c.spec.height = 8, c.spec.bps = 32, c.spec.format = SAMPLEFORMAT_IEEEFP;
        // With no limits in the file the page's own extremes become black and white. Column 15
        // holds 4.5, which is 7.5 above the minimum in a range of 15.5: 7.5 / 15.5 * 255 = 123.4,
        // shown as 123.
        c.spec.sample = [](uint32_t x, uint32_t, int) { return x * 0.5 - 3; };  // -3 .. 12.5
        c.pixels = {{0, 0, Grey(0)}, {31, 7, Grey(255)}, {15, 3, Grey(123)}};
        cases.push_back(c);
    }
    {
        PageCase c{"Float32ScaledToSMinSMax", nvtest::BarePage(), 16, 4, 96, 96, {}};
        c.spec.width = 16, c.spec.height = 4, c.spec.bps = 32, c.spec.format = SAMPLEFORMAT_IEEEFP;
        // Declared limits take the place of the measured range, which would run to 3.75. Column 4
        // holds 1.0, half of 2, so 127.5 shows as 128; column 8 reaches the limit and column 12,
        // at 3.0, is cut to it.
        c.spec.compression = COMPRESSION_LZW, c.spec.sMin = 0, c.spec.sMax = 2;
        c.spec.sample = [](uint32_t x, uint32_t, int) { return x * 0.25; };  // 0 .. 3.75, clipped at 2
        c.pixels = {{0, 0, Grey(0)}, {4, 0, Grey(128)}, {8, 1, Grey(255)}, {12, 2, Grey(255)}};
        cases.push_back(c);
    }
    {
        PageCase c{"Grey12Lzw", nvtest::BarePage(), 40, 6, 96, 96, {}};
        c.spec.width = 40, c.spec.height = 6, c.spec.bps = 12, c.spec.compression = COMPRESSION_LZW;
        // Twelve-bit samples share bytes, two samples to three bytes. The scale is 255 / 4095: 39
        // * 100 + 5 = 3905 shows as 243 and 2000, at 124.5, as 125.
        c.spec.sample = [](uint32_t x, uint32_t y, int) { return double(x * 100 + y); };
        c.pixels = {{0, 0, Grey(0)}, {39, 5, Grey(243)}, {20, 0, Grey(125)}};
        cases.push_back(c);
    }
    {
        PageCase c{"Rgb8LzwTiled", nvtest::BarePage(), 50, 40, 96, 96, {}};
        c.spec.width = 50, c.spec.height = 40, c.spec.spp = 3;
        c.spec.photometric = PHOTOMETRIC_RGB, c.spec.compression = COMPRESSION_LZW;
        // The page takes 4 x 3 tiles of 16 pixels, and those at the right and bottom reach past
        // its edge. The probe at (49, 39) lies in the last tile, of which 2 columns and 8 rows
        // belong to the page.
        c.spec.tile = 16;
        c.spec.sample = [](uint32_t x, uint32_t y, int s) {
            return double(s == 0 ? x * 5 : s == 1 ? y * 6 : 255 - x - y);
        };
        c.pixels = {{0, 0, qRgb(0, 0, 255)}, {49, 39, qRgb(245, 234, 167)}, {17, 33, qRgb(85, 198, 205)}};
        cases.push_back(c);
    }
    {
        PageCase c{"JpegYCbCr", nvtest::BarePage(), 64, 48, 96, 96, {}};
        c.spec.width = 64, c.spec.height = 48, c.spec.spp = 3, c.spec.rowsPerStrip = 16;
        c.spec.photometric = PHOTOMETRIC_YCBCR, c.spec.compression = COMPRESSION_JPEG, c.spec.jpegQuality = 95;
        // Red on the left, blue on the right. The edge at column 32 is a multiple of both 8 and
        // 16, so it falls between coding blocks, and the probes sit 24 columns from it, where the
        // colour is flat.
        c.spec.sample = [](uint32_t x, uint32_t, int s) {
            return double(x < 32 ? (s == 0 ? 220 : 30) : (s == 2 ? 220 : 30));
        };
        c.pixels = {{8, 8, qRgb(220, 30, 30)}, {56, 40, qRgb(30, 30, 220)}};
        // Room for what the JPEG quantization and the conversion to YCbCr and back change.
        c.tolerance = 12;
        cases.push_back(c);
    }
    {
        PageCase c{"JpegGrey", nvtest::BarePage(), 32, 32, 96, 96, {}};
        c.spec.width = 32, c.spec.height = 32, c.spec.rowsPerStrip = 16, c.spec.compression = COMPRESSION_JPEG;
        c.spec.jpegQuality = 95;
        // The step from 100 to 200 falls where the second strip begins, so each strip is of one
        // flat grey.
        c.spec.sample = [](uint32_t, uint32_t y, int) { return y < 16 ? 100.0 : 200.0; };
        c.pixels = {{4, 4, Grey(100)}, {28, 28, Grey(200)}};
        c.tolerance = 6;
        cases.push_back(c);
    }
    {
        // Stored 30 x 20 at 200 x 100 dpi, shown turned a quarter clockwise: 20 x 30 at 100 x 200.
        // Displayed (X, Y) is stored (Y, 19 - X).
        PageCase c{"Orientation6RotatesClockwise", nvtest::BarePage(), 20, 30, 100, 200, {}};
        c.spec.width = 30, c.spec.height = 20, c.spec.spp = 3, c.spec.photometric = PHOTOMETRIC_RGB;
        // The turn applies to the resolution as well: the stored 200 x 100 must come out as 100 x
        // 200. For the probes, displayed (5, 10) is stored (10, 14), which holds red 10 * 8 = 80
        // and green 14 * 12 = 168.
        c.spec.orientation = ORIENTATION_RIGHTTOP;
        c.spec.xres = 200, c.spec.yres = 100, c.spec.resolutionUnit = RESUNIT_INCH;
        c.spec.sample = [](uint32_t x, uint32_t y, int s) { return double(s == 0 ? x * 8 : s == 1 ? y * 12 : 0); };
        c.pixels = {
            {0, 0, qRgb(0, 228, 0)}, {19, 0, qRgb(0, 0, 0)}, {0, 29, qRgb(232, 228, 0)}, {5, 10, qRgb(80, 168, 0)}};
        cases.push_back(c);
    }
    {
        // Mirrored: displayed (X, Y) is stored (29 - X, Y).
        PageCase c{"Orientation2Mirrors", nvtest::BarePage(), 30, 20, 96, 96, {}};
        c.spec.width = 30, c.spec.height = 20, c.spec.spp = 3, c.spec.photometric = PHOTOMETRIC_RGB;
        c.spec.orientation = ORIENTATION_TOPRIGHT;
        // Red grows with the stored column and green with the stored row, so a flip along the
        // wrong axis shows. Displayed (10, 5) is stored (19, 5): red 152, green 60.
        c.spec.sample = [](uint32_t x, uint32_t y, int s) { return double(s == 0 ? x * 8 : s == 1 ? y * 12 : 0); };
        c.pixels = {{0, 0, qRgb(232, 0, 0)}, {29, 19, qRgb(0, 228, 0)}, {10, 5, qRgb(152, 60, 0)}};
        cases.push_back(c);
    }
    {
        PageCase c{"RgbaUnassociatedAlpha", nvtest::BarePage(), 8, 8, 96, 96, {}};
        c.spec.width = 8, c.spec.height = 8, c.spec.spp = 4, c.spec.photometric = PHOTOMETRIC_RGB;
        c.spec.extra = {EXTRASAMPLE_UNASSALPHA};
        // Alpha runs from 31 in column 0 to 7 * 32 + 31 = 255 in column 7. The colours are stored
        // unmultiplied, and the expected pixels hold them times alpha / 255: at alpha 31 the 200,
        // 100, 50 become 24, 12, 6.
        c.spec.sample = [](uint32_t x, uint32_t, int s) {
            return double(s == 0 ? 200 : s == 1 ? 100 : s == 2 ? 50 : x * 32 + 31);
        };
        c.pixels = {{7, 0, qRgba(200, 100, 50, 255)}, {0, 3, qRgba(24, 12, 6, 31)}};
        c.format = QImage::Format_ARGB32_Premultiplied;
        cases.push_back(c);
    }
    {
        PageCase c{"Cmyk8NaiveWithoutProfile", nvtest::BarePage(), 10, 4, 96, 96, {}};
        c.spec.width = 10, c.spec.height = 4, c.spec.spp = 4, c.spec.photometric = PHOTOMETRIC_SEPARATED;
        // Without a profile each channel is expected as (255 - ink) * (255 - black) / 255. At (9,
        // 3) cyan is 225 and black 180: red is 30 * 75 / 255 = 8.8, expected as 8, and green and
        // blue are 75.
        c.spec.sample = [](uint32_t x, uint32_t y, int s) { return double(s == 0 ? x * 25 : s == 3 ? y * 60 : 0); };
        c.pixels = {{0, 0, qRgb(255, 255, 255)}, {9, 0, qRgb(30, 255, 255)}, {9, 3, qRgb(8, 75, 75)}};
        cases.push_back(c);
    }
    {
        PageCase c{"Cmyk8WithIccProfile", nvtest::BarePage(), 4, 2, 96, 96, {}};
        c.spec.width = 4, c.spec.height = 2, c.spec.spp = 4, c.spec.photometric = PHOTOMETRIC_SEPARATED;
        c.spec.iccProfile = CmykProfileIgnoringBlack();
        // Row 0: full black ink only, then full cyan, magenta and yellow; row 1 adds no ink.
        c.spec.sample = [](uint32_t x, uint32_t y, int s) {
            // The && binds tighter than the outer ?:, so the whole condition picks 255 or 0. In
            // row 0, column 0 sets sample 3 (black) and columns 1 to 3 set sample x - 1. Pixel (0,
            // 0) tells the two conversions apart: white through the profile, black without it.
            return double(y == 0 && (x == 0 ? s == 3 : s == int(x) - 1) ? 255 : 0);
        };
        c.pixels = {{0, 0, qRgb(255, 255, 255)},
                    {1, 0, qRgb(0, 255, 255)},
                    {2, 0, qRgb(255, 0, 255)},
                    {3, 0, qRgb(255, 255, 0)},
                    {2, 1, qRgb(255, 255, 255)}};
        // Room for the roundings on the way through the 16-bit Lab table and back to sRGB.
        c.tolerance = 3;
        cases.push_back(c);
    }
    {
        // Hundreds of samples a pixel, of which three are shown (a fuzzed page declared
        // 52,433 and took minutes when every one was read).
        PageCase c{"Rgb4WithManyExtraSamples", nvtest::BarePage(), 8, 2, 96, 96, {}};
        c.spec.width = 8, c.spec.height = 2, c.spec.bps = 4, c.spec.photometric = PHOTOMETRIC_RGB;
        // Must equal the three colour samples plus the 300 extra ones declared on the next line.
        c.spec.spp = 303;
        c.spec.extra.assign(300, EXTRASAMPLE_UNSPECIFIED);
        // The extra samples hold 9, which no colour probe expects: read as a colour it would show
        // as 9 * 17 = 153. The green of column 7 is 7 * 17 = 119.
        c.spec.sample = [](uint32_t x, uint32_t, int s) { return double(s == 0 ? 15 : s == 1 ? x : s == 2 ? 0 : 9); };
        c.pixels = {{0, 0, qRgb(255, 0, 0)}, {7, 1, qRgb(255, 119, 0)}, {3, 0, qRgb(255, 51, 0)}};
        cases.push_back(c);
    }
    {
        PageCase c{"SignedInt8", nvtest::BarePage(), 16, 2, 96, 96, {}};
        c.spec.width = 16, c.spec.height = 2, c.spec.format = SAMPLEFORMAT_INT;
        // The cast to int comes first because x is unsigned and the subtraction would wrap for
        // columns 0 to 7. Values run from -128 to 112 and show shifted up by 128: 0 in column 8
        // becomes 128, and 112 becomes 240.
        c.spec.sample = [](uint32_t x, uint32_t, int) { return double(int(x) * 16 - 128); };
        c.pixels = {{0, 0, Grey(0)}, {8, 1, Grey(128)}, {15, 0, Grey(240)}};
        cases.push_back(c);
    }
    return cases;
}

::testing::AssertionResult PixelNear(const QImage& image, const Pixel& p, int tolerance) {
    // Guards the raw read below, also for a null image, whose width and height are 0. Lower bounds
    // are not checked, so a probe's coordinates must not be negative, and the image must have 32
    // bits a pixel.
    if (p.x >= image.width() || p.y >= image.height())
        return ::testing::AssertionFailure() << "(" << p.x << ", " << p.y << ") is outside the image";
    const QRgb got = reinterpret_cast<const QRgb*>(image.constScanLine(p.y))[p.x];
    // The largest difference of the four channels decides, so a tolerance of 3 allows each channel
    // to be off by 3, not the sum of them.
    const int diff = std::max({std::abs(qRed(got) - qRed(p.rgba)), std::abs(qGreen(got) - qGreen(p.rgba)),
                               std::abs(qBlue(got) - qBlue(p.rgba)), std::abs(qAlpha(got) - qAlpha(p.rgba))});
    if (diff <= tolerance) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << p.x << ", " << p.y << ") is " << std::hex << got
                                         << ", expected " << p.rgba;
}

// One folder for the whole process, created on first use and removed with its files at exit. The
// tests of this program share it, so each must use file names of its own.
QString TempDir() {
    static QTemporaryDir dir(QDir::tempPath() + "/tiffreader-XXXXXX");
    return dir.path();
}

// The multi-page file of every case, written once.
QString CasesFile() {
    // The static local makes the first caller write the file and gives later callers the path.
    // Page i of the file is Cases()[i].
    static const QString path = [] {
        const QString file = TempDir() + "/cases.tif";
        std::vector<PageParams> specs;
        for (const PageCase& c : Cases()) specs.push_back(c.spec);
        QString error;
        // Adds a failure instead of asserting, since gtest's ASSERT macros need a function that
        // returns void. The path is returned all the same, and the caller's Open then reports the
        // trouble.
        if (!nvtest::WritePages(file, specs, nullptr, "w", &error))
            ADD_FAILURE() << "cannot write cases: " << error.toStdString();
        return file;
    }();
    return path;
}

// The parameter is an index into Cases and at the same time the page number in CasesFile.
class TiffReaderPages : public ::testing::TestWithParam<int> {};

TEST_P(TiffReaderPages, SizeResolutionAndPixels) {
    const PageCase c = Cases()[size_t(GetParam())];
    QString error;
    auto reader = TiffReader::Open(CasesFile(), &error);
    ASSERT_TRUE(reader) << error.toStdString();
    // Compares the whole count, so a page that cuts the chain short fails every case and not just
    // those behind it.
    ASSERT_EQ(reader->PageCount(), int(Cases().size()));

    const nv::TiffPageInfo& info = reader->Info(GetParam());
    // The size and resolution are those of the displayed page, after the orientation, whereas the
    // fields checked further down repeat the tags as stored.
    EXPECT_EQ(info.width, c.width);
    EXPECT_EQ(info.height, c.height);
    EXPECT_NEAR(info.xDpi, c.xDpi, 0.01);
    EXPECT_NEAR(info.yDpi, c.yDpi, 0.01);
    // A spec with orientation 0 sets none, and the reader must then report 1, the default of the
    // TIFF standard.
    EXPECT_EQ(info.orientation, c.spec.orientation ? c.spec.orientation : 1);
    EXPECT_EQ(info.compression, c.spec.compression);
    EXPECT_EQ(info.bitsPerSample, c.spec.bps);
    EXPECT_EQ(info.samplesPerPixel, c.spec.spp);
    EXPECT_EQ(info.sampleFormat, c.spec.format);
    EXPECT_EQ(info.planarConfig, c.spec.planar);
    EXPECT_EQ(info.tiled, c.spec.tile > 0);

    const QImage image = reader->DecodePage(GetParam());
    ASSERT_FALSE(image.isNull()) << reader->Messages().toStdString();
    EXPECT_EQ(image.size(), QSize(c.width, c.height));
    EXPECT_EQ(image.format(), c.format);
    for (const Pixel& p : c.pixels) EXPECT_TRUE(PixelNear(image, p, c.tolerance)) << reader->Messages().toStdString();
}

// Cases already runs while gtest registers the tests, before any test body, so it must not depend
// on what a test sets up. The case names become test names: they must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Generated, TiffReaderPages, ::testing::Range(0, int(Cases().size())),
                         [](const ::testing::TestParamInfo<int>& param) {
                             return std::string(Cases()[size_t(param.param)].name);
                         });

TEST(TiffReader, BigTiff) {
    const std::vector<PageCase> cases = Cases();
    const QString path = TempDir() + "/big.tif";
    // Mode w8 makes libtiff write a BigTIFF, with 64-bit offsets. The two pages are the 300 dpi
    // grey one and the tiled RGB one, so strips and tiles both go through the wide offsets.
    ASSERT_TRUE(nvtest::WritePages(path, {cases[0].spec, cases[10].spec}, nullptr, "w8"));
    auto reader = TiffReader::Open(path);
    ASSERT_TRUE(reader);
    ASSERT_EQ(reader->PageCount(), 2);
    const QImage tiled = reader->DecodePage(1);
    ASSERT_FALSE(tiled.isNull());
    for (const Pixel& p : cases[10].pixels) EXPECT_TRUE(PixelNear(tiled, p, 0));
    EXPECT_NEAR(reader->Info(0).xDpi, 300, 0.01);
}

TEST(TiffReader, NotATiffGivesNullWithMessage) {
    const QString path = TempDir() + "/text.tif";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("this is not a TIFF file at all\n");
    file.close();
    QString error;
    EXPECT_FALSE(TiffReader::Open(path, &error));
    EXPECT_FALSE(error.isEmpty());

    // Emptied so that the text of the first failure cannot satisfy the check on the second, which
    // must name the file.
    error.clear();
    EXPECT_FALSE(TiffReader::Open(TempDir() + "/missing.tif", &error));
    EXPECT_TRUE(error.contains("missing.tif")) << error.toStdString();
}

TEST(TiffReader, MessagesAreCapturedNotPrinted) {
    nvtest::RawTiff raw;
    raw.data = QByteArray(64, '\x80');
    raw.extraShortTags = {{65000, 7}};  // a private tag libtiff does not know
    const QString path = TempDir() + "/unknown-tag.tif";
    ASSERT_TRUE(nvtest::WriteRawTiff(path, raw));

    // Point stderr at a file for the duration.
    const QString errPath = TempDir() + "/stderr.txt";
    // Flushed before the switch, so that text already buffered goes to the real stderr and is not
    // counted as the reader's output.
    std::fflush(stderr);
    const int saved = dup(2);
    FILE* capture = std::fopen(QFile::encodeName(errPath).constData(), "w");
    ASSERT_TRUE(capture);
    // Redirects the descriptor itself, which also catches what the C libraries print. From here
    // until stderr is restored there must be no ASSERT: its early return would leave the rest of
    // the run writing into the capture file.
    dup2(fileno(capture), 2);
    auto reader = TiffReader::Open(path);
    // A plain test in place of an ASSERT, for the reason above; a failed Open is reported once
    // stderr is back.
    QImage image = reader ? reader->DecodePage(0) : QImage();
    auto broken = TiffReader::Open(TempDir() + "/missing.tif");
    // Pushes out what is still buffered while descriptor 2 is the capture file; after the dup2
    // below it would land on the real stderr and escape the check.
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::fclose(capture);

    ASSERT_TRUE(reader);
    EXPECT_FALSE(image.isNull());
    EXPECT_TRUE(reader->Messages().contains("TIFFReadDirectory: Unknown field with tag 65000"))
        << reader->Messages().toStdString();
    QFile err(errPath);
    ASSERT_TRUE(err.open(QIODevice::ReadOnly));
    EXPECT_EQ(err.readAll(), QByteArray());
}

TEST(TiffReader, TruncatedStripKeepsDecodedRowsAndFillsWhite) {
    // 64 x 64 grey, one strip; row y is all (y * 3) & 255, darker than white except by chance.
    PageParams spec = nvtest::BarePage();
    // A single strip holds the whole page, so cutting its data in half loses the lower rows of the
    // page and no strip is left intact.
    spec.width = 64, spec.height = 64, spec.rowsPerStrip = 64;
    // Column 5 adds nothing, so it holds exactly (y * 3) & 127 and serves to count the decoded
    // rows. The largest sample is 127 + 3 = 130, so no real pixel can be mistaken for the white
    // filling.
    spec.sample = [](uint32_t x, uint32_t y, int) { return double(((y * 3) & 127) + (x == 5 ? 0 : x % 4)); };
    const std::pair<uint16_t, uint16_t> codecs[] = {{COMPRESSION_NONE, 0},
                                                    {COMPRESSION_LZW, 0},
                                                    {COMPRESSION_LZW, PREDICTOR_HORIZONTAL},
                                                    {COMPRESSION_ADOBE_DEFLATE, PREDICTOR_HORIZONTAL},
                                                    {COMPRESSION_PACKBITS, 0}};
    for (const auto& [compression, predictor] : codecs) {
        SCOPED_TRACE(testing::Message() << "compression " << compression << ", predictor " << predictor);
        spec.compression = compression;
        spec.predictor = predictor;
        const QString whole = TempDir() + QString("/whole-%1-%2.tif").arg(compression).arg(predictor);
        ASSERT_TRUE(nvtest::WritePages(whole, {spec}));
        nvtest::RawTiff raw;
        raw.width = raw.height = 64;
        raw.compression = compression;
        // The copied bytes hold differences between neighbours when a predictor was used, so the
        // new file has to declare it too or the rows would decode to other values.
        if (predictor) raw.extraShortTags = {{TIFFTAG_PREDICTOR, predictor}};
        raw.data = nvtest::ReadRawStrip(whole);
        ASSERT_FALSE(raw.data.isEmpty());
        // Taken before the cut: the directory goes on promising the full strip while the file
        // holds half of it.
        raw.declaredBytes = raw.data.size();
        raw.data.truncate(raw.data.size() / 2);  // the file ends half way through the strip
        const QString cut = TempDir() + QString("/cut-%1-%2.tif").arg(compression).arg(predictor);
        ASSERT_TRUE(nvtest::WriteRawTiff(cut, raw));

        auto reader = TiffReader::Open(cut);
        ASSERT_TRUE(reader);
        const QImage image = reader->DecodePage(0);
        ASSERT_FALSE(image.isNull()) << reader->Messages().toStdString();
        EXPECT_FALSE(reader->Messages().isEmpty());
        EXPECT_TRUE(PixelNear(image, {5, 1, Grey(3)}, 0));
        EXPECT_TRUE(PixelNear(image, {5, 10, Grey(30)}, 0));
        // An intact row 63 would hold 189 & 127 = 61 here, so white proves that the row was filled
        // and not decoded.
        EXPECT_TRUE(PixelNear(image, {5, 63, Grey(255)}, 0));
        // Counts from the top while column 5 holds its expected value. That value is at most 127,
        // so the count stops at the first white row.
        int decodedRows = 0;
        while (decodedRows < 64 && qRed(image.pixel(5, decodedRows)) == ((decodedRows * 3) & 127)) ++decodedRows;
        // How many rows half the bytes give depends on the codec. Uncompressed, 2048 of 4096 bytes
        // are 32 rows of 64; 16 is the least accepted.
        EXPECT_GE(decodedRows, 16);
        // From the first lost row to the bottom the page must be white, with no later row half
        // decoded or left with stale bytes.
        for (int y = decodedRows; y < 64; ++y) EXPECT_EQ(image.pixel(0, y), qRgb(255, 255, 255)) << "row " << y;
        EXPECT_TRUE(PixelNear(image, {3, 2, Grey(9)}, 0));  // columns other than 5 add x % 4
    }
}

// The macro has to be a string literal, as it is joined to the slash at compile time.
QString Fixture(const char* name) { return QStringLiteral(NORVALE_TEST_DATA "/") + name; }

// Deflate strips whose stream inflates past the strip: libtiff's libdeflate path reports
// success and leaves the strip's end unwritten, so what showed there was whatever the
// buffer held. A page must decode the same whether each strip is decoded on its own into
// a fresh buffer or all of them one after the other into the same one.
TEST(TiffReader, DeflateStripsThatInflatePastTheStripShowWhatTheyHold) {
    {
        auto reader = TiffReader::Open(Fixture("deflate-overlong-last-strip.tif"));
        ASSERT_TRUE(reader);
        const QImage page = reader->DecodePage(0);
        ASSERT_EQ(page.size(), QSize(8, 12));
        // Rows 0 to 7 are one grey and rows 8 to 11 another, so bytes left over from the first
        // rows would show up as 0x40 in the last four.
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 8; ++x) ASSERT_EQ(page.pixel(x, y), y < 8 ? Grey(0x40) : Grey(0xC0)) << x << "," << y;
    }
    for (const char* name :
         {"deflate-overlong-last-strip.tif", "deflate-corrupt-strip-planar.tif", "deflate-corrupt-strip-rgba.tif"}) {
        auto reader = TiffReader::Open(Fixture(name));
        ASSERT_TRUE(reader) << name;
        const nv::TiffPageInfo info = reader->Info(0);
        const QImage whole = reader->DecodePage(0);
        ASSERT_FALSE(whole.isNull()) << name;
        uint32_t rowsPerStrip = 0;
        {
            // The strip height is read with libtiff itself, because the areas decoded below have
            // to match the file's strips exactly.
            TIFF* tif = TIFFOpen(QFile::encodeName(Fixture(name)).constData(), "r");
            ASSERT_TRUE(tif);
            TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
            TIFFClose(tif);
        }
        for (int top = 0; top < info.height; top += int(rowsPerStrip)) {
            // A new reader for each strip: one that had decoded other strips could have their
            // bytes in its buffer, and the comparison with the whole page would then prove
            // nothing.
            auto fresh = TiffReader::Open(Fixture(name));
            // The last strip is cut at the page's end: for a page of 12 rows in strips of 8 it has
            // min(8, 12 - 8) = 4 rows.
            const QRect strip(0, top, info.width, std::min(int(rowsPerStrip), info.height - top));
            QImage alone;
            // Keeps the band handed over last. The size check below therefore also requires that
            // one band covers the whole strip.
            fresh->DecodeLevel(0, 0, strip, 0, [&](const QImage& band, QPoint) { alone = band; });
            ASSERT_EQ(alone.size(), strip.size());
            for (int y = 0; y < strip.height(); ++y)
                for (int x = 0; x < strip.width(); ++x)
                    ASSERT_EQ(alone.pixel(x, y), whole.pixel(x, top + y)) << name << " at " << x << "," << top + y;
        }
    }
}

// Any page of a long file is reached directly, whatever its place in the chain.
TEST(TiffReader, DeepPagesOfALongFile) {
    const QString path = TempDir() + "/long.tif";
    constexpr int kPages = 10000;
    {
        TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
        ASSERT_TRUE(tif);
        for (int page = 0; page < kPages; ++page) {
            TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 1u);
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1u);
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1u);
            // The resolution serves as the page's label: page 17 says 18 dpi. Whole numbers of
            // this size are exact in a float, and no unit tag means inches, so the check below can
            // ask for equality.
            TIFFSetField(tif, TIFFTAG_XRESOLUTION, float(page + 1));
            TIFFSetField(tif, TIFFTAG_YRESOLUTION, float(page + 1));
            // A second label, in the pixel, wraps at 256: page 9999 holds 69993 & 255 = 105. The
            // first label proves that the right directory was read, this one that the right data
            // was.
            uint8_t value = uint8_t(page * 7);
            ASSERT_GE(TIFFWriteEncodedStrip(tif, 0, &value, 1), 0);
            ASSERT_TRUE(TIFFWriteDirectory(tif));
        }
        TIFFClose(tif);
    }
    auto reader = TiffReader::Open(path);
    ASSERT_TRUE(reader);
    ASSERT_EQ(reader->PageCount(), kPages);
    // Jumps from the end to the front and back, so neither going forward from the last page nor
    // starting near the front is enough to find the next one.
    for (const int page : {kPages - 1, 17, 7500, 1, kPages - 2, 0}) {
        EXPECT_EQ(reader->Info(page).xDpi, float(page + 1)) << page;
        const QImage image = reader->DecodePage(page);
        ASSERT_FALSE(image.isNull()) << page;
        EXPECT_EQ(image.pixel(0, 0), Grey(uint8_t(page * 7))) << page;
    }
}

TEST(TiffReader, HugePageIsRefusedWithMessage) {
    nvtest::RawTiff raw;
    raw.width = raw.height = 20000;  // 400 M pixels, above kMaxPixels
    raw.data = QByteArray(16, '\0');
    // At one byte a pixel, 20000 * 20000 pixels need this many bytes. The directory declares them
    // all while 16 are written, so the file stays tiny.
    raw.declaredBytes = 400000000;
    const QString path = TempDir() + "/huge.tif";
    ASSERT_TRUE(nvtest::WriteRawTiff(path, raw));
    auto reader = TiffReader::Open(path);
    ASSERT_TRUE(reader) << "the directory itself is readable";
    // The size stays available although the page is too large to decode: the refusal belongs to
    // DecodePage and not to Open.
    EXPECT_EQ(reader->Info(0).width, 20000);
    EXPECT_TRUE(reader->DecodePage(0).isNull());
    EXPECT_TRUE(reader->Messages().contains("DecodePage:")) << reader->Messages().toStdString();
}

TEST(TiffReader, IfdLoopEndsTheChain) {
    const std::vector<PageCase> cases = Cases();
    const QString path = TempDir() + "/loop.tif";
    ASSERT_TRUE(nvtest::WritePages(path, {cases[0].spec, cases[1].spec, cases[4].spec}));
    // Point the last directory's next-IFD field back at the second directory.
    uint64_t second = 0, last = 0;
    {
        // Shows that the file has three pages before it is changed, so the result at the end is
        // down to the loop.
        auto reader = TiffReader::Open(path);
        ASSERT_TRUE(reader);
        ASSERT_EQ(reader->PageCount(), 3);
    }
    {
        TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
        ASSERT_TRUE(tif);
        // TIFFOpen has already read the first directory, so this call moves to the second and the
        // next one to the third.
        TIFFReadDirectory(tif);
        second = TIFFCurrentDirOffset(tif);
        TIFFReadDirectory(tif);
        last = TIFFCurrentDirOffset(tif);
        TIFFClose(tif);
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.seek(qint64(last)));
    // A classic TIFF directory is a 2-byte entry count, 12 bytes for each entry and a 4-byte
    // offset of the next directory. With 10 entries that offset lies 2 + 120 = 122 bytes in. The
    // count is read without swapping, as libtiff writes in the machine's own byte order by
    // default.
    uint16_t entries = 0;
    ASSERT_EQ(file.read(reinterpret_cast<char*>(&entries), 2), 2);
    ASSERT_TRUE(file.seek(qint64(last) + 2 + 12 * entries));
    const uint32_t next = uint32_t(second);
    ASSERT_EQ(file.write(reinterpret_cast<const char*>(&next), 4), 4);
    file.close();

    auto reader = TiffReader::Open(path);
    ASSERT_TRUE(reader);
    // The chain now runs first, second, third, second and so on. Each directory must count once,
    // and the way back must end the chain with a message instead of failing the file.
    EXPECT_EQ(reader->PageCount(), 3);
    EXPECT_FALSE(reader->Messages().isEmpty());
    for (int page = 0; page < 3; ++page) EXPECT_FALSE(reader->DecodePage(page).isNull()) << page;
}

TEST(TiffReader, InvalidPageAndStopGiveNull) {
    auto reader = TiffReader::Open(CasesFile());
    ASSERT_TRUE(reader);
    EXPECT_TRUE(reader->DecodePage(-1).isNull());
    EXPECT_TRUE(reader->DecodePage(reader->PageCount()).isNull());
    // Info has to accept a number past the end as well and give an empty record, so callers can
    // tell by the width of 0.
    EXPECT_EQ(reader->Info(reader->PageCount()).width, 0);
    std::stop_source stopped;
    // Requested before the decode starts, so the outcome does not depend on timing. The last line
    // then decodes the same page with the same reader: a stop must end one call and leave no
    // trace.
    stopped.request_stop();
    EXPECT_TRUE(reader->DecodePage(0, stopped.get_token()).isNull());
    EXPECT_FALSE(reader->DecodePage(0).isNull());
}

TEST(TiffReader, ConcurrentDecodesAgree) {
    auto reader = TiffReader::Open(CasesFile());
    ASSERT_TRUE(reader);
    const int pages = reader->PageCount();
    std::vector<QImage> expected;
    // Decoded one after another by the same reader before any thread starts, as the reference for
    // the parallel runs.
    for (int page = 0; page < pages; ++page) expected.push_back(reader->DecodePage(page));
    // Sized before the threads start, so that each thread appends to its own inner vector and the
    // outer one does not move. That is why no lock is needed.
    std::vector<std::vector<QImage>> results(4);
    {
        // The threads join when this vector goes out of scope, so the closing brace must come
        // before the results are read.
        std::vector<std::jthread> threads;
        // Each thread starts one page further on, so different pages, with different codecs, tend
        // to be decoded at the same moment.
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                for (int round = 0; round < 3; ++round)
                    for (int page = 0; page < pages; ++page)
                        results[t].push_back(reader->DecodePage((page + t) % pages));
            });
    }
    // Undoes the stagger: with 20 pages, decode 45 of thread 3 is page (45 % 20 + 3) % 20 = 8.
    for (int t = 0; t < 4; ++t)
        for (size_t i = 0; i < results[t].size(); ++i)
            EXPECT_EQ(results[t][i], expected[(i % pages + t) % pages]) << "thread " << t << " decode " << i;
}

// ---- Damaged, absent and complex data ---------------------------------------------------

enum class Strip { Good, Damaged, Absent };

// Pages of 16 x 16 grey 100 in two Deflate strips of 8 rows each, every strip as given:
// written, bytes that do not inflate, or left out (offset and byte count 0).
bool WriteStrips(const QString& path, const std::vector<std::array<Strip, 2>>& pages) {
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tif) return false;
    // Once a step has failed, the && skips the later writes, but the loop still runs to its end
    // and the file is closed on every path past the open.
    bool ok = true;
    for (const auto& strips : pages) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 16u);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 16u);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 8u);
        // The garbage cannot be a zlib stream: the low four bits of its first byte name the
        // method, and 15 is not Deflate's 8. The grey strip is 16 x 8 = 128 bytes.
        std::vector<uint8_t> grey(16 * 8, 100), garbage(40, 0xFF);
        // Sets the strips up, so that those never written keep offset and byte count 0.
        ok = ok && TIFFWriteCheck(tif, 0, "WriteStrips");
        for (uint32_t s = 0; s < 2; ++s) {
            if (strips[s] == Strip::Good)
                ok = ok && TIFFWriteEncodedStrip(tif, s, grey.data(), tmsize_t(grey.size())) >= 0;
            // Written raw, so libtiff stores the bytes as they are instead of compressing them
            // into a valid stream.
            if (strips[s] == Strip::Damaged)
                ok = ok && TIFFWriteRawStrip(tif, s, garbage.data(), tmsize_t(garbage.size())) >= 0;
        }
        // Finishes the page and starts an empty directory, which is why the tags are set again for
        // each page.
        ok = ok && TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    return ok;
}

// A damaged strip is white like a missing one and leaves the rest of the file shown; only a
// file of which no page shows anything is refused. A page whose strips are all left out is a
// blank page.
TEST(TiffImage, DamagedStripsAreWhiteAndOnlyAFileShowingNothingIsRefused) {
    using Page = std::array<Strip, 2>;
    // The opens field is the expected answer for the whole file. The two sparse cases show the
    // rule's border: a page without any strips counts as showing something, so it keeps a file
    // open even next to a page of which both strips are damaged.
    const struct {
        const char* name;
        std::vector<Page> pages;
        bool opens;
    } cases[] = {
        {"FirstStripDamaged", {{Strip::Damaged, Strip::Good}}, true},
        {"FirstPageDamagedSecondGood", {{Strip::Damaged, Strip::Damaged}, {Strip::Good, Strip::Good}}, true},
        {"SparsePage", {{Strip::Absent, Strip::Absent}}, true},
        {"SparseFirstPageDamagedSecond", {{Strip::Absent, Strip::Absent}, {Strip::Damaged, Strip::Damaged}}, true},
        {"EveryStripDamaged", {{Strip::Damaged, Strip::Damaged}, {Strip::Damaged, Strip::Damaged}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = TempDir() + "/strips-" + c.name + ".tif";
        ASSERT_TRUE(WriteStrips(path, c.pages));
        const auto image = nv::Image::FromFile(path);
        // FromFile must hand back an object even for a refused file; LastCallOk and LoadError
        // carry the outcome.
        ASSERT_TRUE(image);
        EXPECT_EQ(image->LastCallOk(), c.opens) << image->LoadError().toStdString();
        if (!c.opens) continue;
        EXPECT_EQ(image->GetFrameCount(), unsigned(c.pages.size()));

        auto reader = TiffReader::Open(path);
        ASSERT_TRUE(reader);
        // One probe in each strip, at rows 3 and 11. A good strip shows its grey 100, and both a
        // damaged and an absent one show 255.
        for (int page = 0; page < int(c.pages.size()); ++page) {
            QImage shown;
            reader->DecodeLevel(page, 0, QRect(0, 0, 16, 16), 0, [&](const QImage& band, QPoint) { shown = band; });
            ASSERT_EQ(shown.size(), QSize(16, 16)) << "page " << page;
            for (int s = 0; s < 2; ++s)
                EXPECT_EQ(shown.pixel(5, s * 8 + 3),
                          c.pages[size_t(page)][size_t(s)] == Strip::Good ? Grey(100) : Grey(255))
                    << "page " << page << ", strip " << s;
        }
        // What libtiff said about a damaged strip is kept.
        const bool damaged = c.pages[0][0] == Strip::Damaged;
        // Looks at the first strip of the first page, so the case whose damage sits on the second
        // page is not asked for the message.
        if (damaged) {
            EXPECT_TRUE(reader->Messages().contains("ZIPDecode")) << reader->Messages().toStdString();
        }
    }
}

// Complex samples (radar data) as the magnitudes of their pairs over the page's range: the
// pairs (0, 0), (-3, 4) and (6, -8) show 0, 5 and 10 of 10, whatever their width, kind and
// byte order.
TEST(TiffReader, ComplexSamplesShowTheirMagnitude) {
    // The bits are those of the whole pair: 16 means two signed bytes, 128 two doubles.
    const struct {
        uint16_t format;
        uint16_t bps;
    } kinds[] = {{SAMPLEFORMAT_COMPLEXINT, 16},
                 {SAMPLEFORMAT_COMPLEXINT, 32},
                 {SAMPLEFORMAT_COMPLEXINT, 64},
                 {SAMPLEFORMAT_COMPLEXIEEEFP, 64},
                 {SAMPLEFORMAT_COMPLEXIEEEFP, 128}};
    // Each pair gives a whole magnitude: (-3, 4) is sqrt(9 + 16) = 5 and (6, -8) is 10. Over the
    // range 0 to 10 the 5 shows as 127.5, rounded to 128. The negative parts show whether the sign
    // survives the reading.
    const double pairs[3][2] = {{0, 0}, {-3, 4}, {6, -8}};
    for (const auto& kind : kinds) {
        // Little-endian, then big-endian. The samples are handed over in the machine's order in
        // both runs, and libtiff swaps them where the file's order differs.
        for (const char* mode : {"wl", "wb"}) {
            for (const uint16_t compression : {COMPRESSION_NONE, COMPRESSION_ADOBE_DEFLATE}) {
                SCOPED_TRACE(testing::Message() << "format " << kind.format << ", " << kind.bps << " bits, " << mode
                                                << ", compression " << compression);
                const QString path =
                    TempDir() +
                    QString("/complex-%1-%2-%3-%4.tif").arg(kind.format).arg(kind.bps).arg(mode).arg(compression);
                TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), mode);
                ASSERT_TRUE(tif);
                TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 3u);
                TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 2u);
                TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, kind.bps);  // before the format: libtiff's swapping
                TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, kind.format);
                TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
                TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
                TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
                TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 2u);
                // Bytes in one half of a pair: 16 / 2 / 8 = 1 up to 128 / 2 / 8 = 8.
                const int part = kind.bps / 2 / 8;
                std::vector<uint8_t> rows(size_t(3 * 2 * part * 2));
                for (int y = 0; y < 2; ++y)
                    for (int x = 0; x < 3; ++x)
                        for (int i = 0; i < 2; ++i) {
                            // Counts halves and then scales to bytes. With 2-byte halves, the
                            // second half of the last pixel (x = 2, y = 1) starts at ((3 + 2) * 2
                            // + 1) * 2 = 22, the last two of the 24 bytes.
                            uint8_t* at = rows.data() + ((y * 3 + x) * 2 + i) * part;
                            const double v = pairs[x][i];
                            const int64_t n = int64_t(v);
                            const float f = float(v);
                            // The two float kinds differ by width alone: 4 bytes take the float
                            // copy, 8 bytes the double. The integer kinds follow, each narrowed to
                            // its width; the values from -8 to 6 fit them all.
                            if (kind.format == SAMPLEFORMAT_COMPLEXIEEEFP)
                                std::memcpy(at, part == 4 ? (const void*)&f : &v, part);
                            else if (part == 1) *at = uint8_t(int8_t(n));
                            else if (part == 2) {
                                const int16_t w = int16_t(n);
                                std::memcpy(at, &w, 2);
                            } else if (part == 4) {
                                const int32_t w = int32_t(n);
                                std::memcpy(at, &w, 4);
                            } else std::memcpy(at, &n, 8);
                        }
                ASSERT_GE(TIFFWriteEncodedStrip(tif, 0, rows.data(), tmsize_t(rows.size())), 0);
                TIFFWriteDirectory(tif);
                TIFFClose(tif);

                auto reader = TiffReader::Open(path);
                ASSERT_TRUE(reader);
                const QImage page = reader->DecodePage(0);
                ASSERT_FALSE(page.isNull()) << reader->Messages().toStdString();
                for (int y = 0; y < 2; ++y) {
                    EXPECT_EQ(page.pixel(0, y), Grey(0));
                    EXPECT_EQ(page.pixel(1, y), Grey(128));
                    EXPECT_EQ(page.pixel(2, y), Grey(255));
                }
            }
        }
    }
}

}  // namespace

TEST(TiffReader, NothingIsDecodedFromAFileWrittenSinceItWasRead) {
    const std::vector<PageCase> cases = Cases();
    const QString path = TempDir() + "/rewritten.tif";
    ASSERT_TRUE(nvtest::WritePages(path, {cases[0].spec, cases[0].spec}));
    auto reader = TiffReader::Open(path);
    ASSERT_TRUE(reader);
    // Shows that the page decodes before the change, so the null further down comes from the
    // change and not from the file.
    ASSERT_FALSE(reader->DecodePage(0).isNull());
    {
        // Another program writes into the file under the reader's open handles.
        QFile file(path);
        // Appending leaves the directories and strips as they were and makes the file four bytes
        // longer. Even so, the reader has to refuse it, since it cannot tell which parts were
        // rewritten.
        ASSERT_TRUE(file.open(QIODevice::Append));
        ASSERT_EQ(file.write("more"), 4);
    }
    // Page 0 was decoded before the change and page 1 was not; neither an earlier result nor a
    // first decode may be given out now.
    EXPECT_TRUE(reader->DecodePage(0).isNull());
    EXPECT_TRUE(reader->DecodePage(1).isNull());
    EXPECT_TRUE(reader->Messages().contains(QStringLiteral("changed on disk")));
}
