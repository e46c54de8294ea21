// TiffPageWriter on files the test writes with libtiff, and on the shared corpus. A turned
// page must decode to exactly the source's displayed samples turned by a plain reference
// rotation written here; a page that is not turned must keep its compressed bytes.

#include "FreshHome.h"
#include "JpegCoefficients.h"
#include "TiffReader.h"
#include "TiffWriter.h"
#include "WriterFixtures.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTransform>

#include <gtest/gtest.h>

#include <tiffio.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using nv::TiffPageWriter;

namespace {

using namespace nvtest;

// QTemporaryDir gives a test a folder of its own and removes it with its contents when the fixture
// is destroyed, so tests can reuse names such as out.tif, also when they run in parallel.
class TiffWriterTest : public ::testing::Test {
protected:
    QString Path(const QString& name) const { return m_dir.filePath(name); }
    QTemporaryDir m_dir;
};

// ---- Turning each kind of page ----------------------------------------------------------

struct FormatCase {
    // Ends up in the test's name through the generator passed to INSTANTIATE_TEST_SUITE_P, so it
    // must be unique and made of letters, digits and underscores.
    const char* name;
    PageParams params;
    uint16_t turnedCompression = 0;  // what a turned page is written with; 0: the page's own
};

std::vector<FormatCase> FormatCases() {
    std::vector<FormatCase> cases;
    // A case starts from default PageParams and `edit` changes what makes it different. The turned
    // compression is given just where the writer is expected to switch codec.
    const auto add = [&](const char* name, auto&& edit, uint16_t turnedCompression = 0) {
        PageParams params;
        edit(params);
        cases.push_back({name, params, turnedCompression});
    };
    add("Grey8Lzw", [](PageParams& p) { p.compression = COMPRESSION_LZW; });
    // The horizontal predictor stores differences between neighbours in a row. A quarter turn
    // gives samples other neighbours, so the differences have to be taken anew, not moved along.
    add("Grey16DeflatePredictor", [](PageParams& p) {
        p.bps = 16, p.compression = COMPRESSION_ADOBE_DEFLATE, p.predictor = PREDICTOR_HORIZONTAL;
    });
    add("Grey4PackBitsMinIsWhite",
        [](PageParams& p) { p.bps = 4, p.photometric = PHOTOMETRIC_MINISWHITE, p.compression = COMPRESSION_PACKBITS; });
    add("Grey2", [](PageParams& p) { p.bps = 2; });
    // Two 12-bit samples share three bytes, so every second sample starts in the middle of a byte.
    add("Grey12", [](PageParams& p) { p.bps = 12, p.compression = COMPRESSION_LZW; });
    add("SignedInt16", [](PageParams& p) { p.bps = 16, p.format = SAMPLEFORMAT_INT; });
    add("Palette8Lzw", [](PageParams& p) { p.photometric = PHOTOMETRIC_PALETTE, p.compression = COMPRESSION_LZW; });
    add("Palette4", [](PageParams& p) { p.bps = 4, p.photometric = PHOTOMETRIC_PALETTE; });
    add("RgbTiledLzw", [](PageParams& p) {
        p.spp = 3, p.photometric = PHOTOMETRIC_RGB, p.compression = COMPRESSION_LZW, p.tile = 16;
    });
    // Neither side is a multiple of 16: 45 is 2 * 16 + 13 and 40 is 2 * 16 + 8. The tiles at the
    // right and bottom edges are partly padding, and after a quarter turn the amounts of padding
    // change sides.
    add("Grey1Tiled", [](PageParams& p) { p.bps = 1, p.tile = 16, p.width = 45, p.height = 40; });
    // With separate planes the three colours lie in strips of their own, so a turn has to treat a
    // plane as a raster of single samples.
    add("Rgb16PlanarSeparate", [](PageParams& p) {
        p.bps = 16, p.spp = 3, p.photometric = PHOTOMETRIC_RGB, p.planar = PLANARCONFIG_SEPARATE,
        p.compression = COMPRESSION_ADOBE_DEFLATE;
    });
    add("Rgb4PlanarSeparateTiled", [](PageParams& p) {
        p.bps = 4, p.spp = 3, p.photometric = PHOTOMETRIC_RGB, p.planar = PLANARCONFIG_SEPARATE, p.tile = 16;
    });
    add("RgbaUnassociatedZstd", [](PageParams& p) {
        p.spp = 4, p.photometric = PHOTOMETRIC_RGB, p.extra = {EXTRASAMPLE_UNASSALPHA},
        p.compression = COMPRESSION_ZSTD;
    });
    add("Cmyk8Lzma",
        [](PageParams& p) { p.spp = 4, p.photometric = PHOTOMETRIC_SEPARATED, p.compression = COMPRESSION_LZMA; });
    // The floating point predictor regroups the bytes of a row by significance before differencing
    // them, so here too the encoded form depends on which samples share a row.
    add("Float32Predictor", [](PageParams& p) {
        p.bps = 32, p.format = SAMPLEFORMAT_IEEEFP, p.compression = COMPRESSION_ADOBE_DEFLATE,
        p.predictor = PREDICTOR_FLOATINGPOINT;
    });
    add("Float64", [](PageParams& p) { p.bps = 64, p.format = SAMPLEFORMAT_IEEEFP; });
    // Two 5-bit samples make a 10-bit pixel, so pixels start at bits 0, 10, 20 and 30 and meet a
    // byte boundary again after four pixels, at bit 40.
    add("Grey5WithExtraSample", [](PageParams& p) { p.bps = 5, p.spp = 2, p.extra = {EXTRASAMPLE_UNSPECIFIED}; });
    // Two-dimensional Group 3 codes rows against the row above, so turned rows must be encoded
    // afresh. The test then expects the same options and bit order in the tags.
    add("FaxG3TwoDimensionalLsbFirst", [](PageParams& p) {
        p.bps = 1, p.photometric = PHOTOMETRIC_MINISWHITE, p.compression = COMPRESSION_CCITTFAX3,
        p.faxOptions = GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS, p.fillOrder = FILLORDER_LSB2MSB;
    });
    // The unequal resolutions make a forgotten swap visible: 204 x 98 has to become 98 x 204 after
    // a quarter turn. One strip holds the whole page, which also brings in the strip count check
    // at the end of the test.
    add("FaxG4In204x98Dpi", [](PageParams& p) {
        p.width = 430, p.height = 300, p.bps = 1, p.photometric = PHOTOMETRIC_MINISWHITE,
        p.compression = COMPRESSION_CCITTFAX4, p.xres = 204, p.yres = 98, p.rowsPerStrip = p.height;
    });
    add("FaxRle",
        [](PageParams& p) { p.bps = 1, p.photometric = PHOTOMETRIC_MINISWHITE, p.compression = COMPRESSION_CCITTRLE; });
    add("YCbCrUnsubsampled",
        [](PageParams& p) { p.spp = 3, p.photometric = PHOTOMETRIC_YCBCR, p.compression = COMPRESSION_LZW; });
    // The one case that changes codec: turned pages are expected as Deflate, while at angle 0 the
    // page keeps LERC and its bytes.
    add(
        "LercTurnedToDeflate", [](PageParams& p) { p.bps = 16, p.compression = COMPRESSION_LERC; },
        COMPRESSION_ADOBE_DEFLATE);
    // libtiff's WebP codec takes 8-bit pixels of three or four samples. WebP can also be lossy,
    // and the fixture check in the test would catch that before the writer is judged.
    add("WebP", [](PageParams& p) {
        p.spp = 3, p.photometric = PHOTOMETRIC_RGB, p.compression = COMPRESSION_WEBP, p.width = 40, p.height = 24;
    });
    return cases;
}

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter; without
// it a case would be shown as a dump of its bytes.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class TurnFormat : public TiffWriterTest, public ::testing::WithParamInterface<FormatCase> {};

// Writes one page, proves that the fixture itself is sound, then turns it by the four angles into
// separate files. Samples are compared with the reference rotation, tags with those read from the
// source.
TEST_P(TurnFormat, DecodesToTheSourceTurnedAndKeepsItsLayout) {
    const PageParams params = GetParam().params;
    // Codecs such as ZSTD, LZMA, WebP and LERC are optional when libtiff is built, so a missing
    // one skips the case and does not fail it.
    if (!TIFFIsCODECConfigured(params.compression)) GTEST_SKIP() << "libtiff has no codec " << params.compression;
    const QString source = Path("source.tif");
    std::vector<Samples> original;
    ASSERT_TRUE(WritePages(source, {params}, &original)) << "fixture";
    const std::optional<Samples> stored = ReadSamples(source, 0);
    ASSERT_TRUE(stored);
    // Tells a fixture mistake, such as a lossy codec setting, from a fault in the writer. The
    // later comparisons use original[0] and mean nothing unless this holds.
    ASSERT_EQ(*stored, original[0]) << "the fixture does not decode to what was written";
    // Taken from the written file and not from `params`, so values that were filled in while
    // writing are compared as well.
    const Tags before = ReadTags(source, 0);

    for (const int angle : {0, 90, 180, 270}) {
        SCOPED_TRACE(angle);
        const QString output = Path(QStringLiteral("turned-%1.tif").arg(angle));
        Writer w(output);
        ASSERT_TRUE(w.writer) << w.error.toStdString();
        ASSERT_TRUE(w.Append(source, 0, angle)) << w.error.toStdString();
        // Closing has to come before the output is read back, since pages may still be in the
        // writer's buffer until then.
        ASSERT_TRUE(w.Close()) << w.error.toStdString();
        ASSERT_EQ(PageCount(output), 1);

        const std::optional<Samples> turned = ReadSamples(output, 0);
        ASSERT_TRUE(turned);
        // EXPECT_TRUE on the comparison keeps whole rasters out of the failure message.
        EXPECT_TRUE(*turned == Rotate(original[0], angle)) << "samples differ";
        if (angle == 0) {
            EXPECT_EQ(RawData(output, 0), RawData(source, 0)) << "an unturned page keeps its compressed bytes";
            EXPECT_EQ(ReadTags(output, 0).compression, before.compression);
            continue;
        }

        const Tags after = ReadTags(output, 0);
        // Angle 0 has left the loop body by now, so anything but 180 is 90 or 270, where width and
        // height, and the two resolutions, change places.
        const bool quarter = angle != 180;
        EXPECT_EQ(after.width, quarter ? before.height : before.width);
        EXPECT_EQ(after.height, quarter ? before.width : before.height);
        EXPECT_EQ(after.compression, GetParam().turnedCompression ? GetParam().turnedCompression : before.compression);
        EXPECT_EQ(after.bps, before.bps);
        EXPECT_EQ(after.spp, before.spp);
        EXPECT_EQ(after.photometric, before.photometric);
        EXPECT_EQ(after.planar, before.planar);
        EXPECT_EQ(after.format, before.format);
        // A predictor is a setting of the codec, so there is nothing to compare where the codec
        // changed.
        if (!GetParam().turnedCompression) {
            EXPECT_EQ(after.predictor, before.predictor);
        }
        EXPECT_EQ(after.fillOrder, before.fillOrder);
        EXPECT_EQ(after.faxOptions, before.faxOptions);
        EXPECT_EQ(after.extra, before.extra);
        EXPECT_EQ(after.colormap, before.colormap);
        // Tile width and length are expected unswapped, even after a quarter turn: the tile grid
        // is laid out again over the turned raster.
        EXPECT_EQ(after.tileWidth, before.tileWidth);
        EXPECT_EQ(after.tileLength, before.tileLength);
        EXPECT_EQ(after.xres, quarter ? before.yres : before.xres);
        EXPECT_EQ(after.yres, quarter ? before.xres : before.yres);
        // A page of 430 x 300 in one strip of 300 rows becomes 430 rows high. Had the old rows per
        // strip been kept, it would fall into two strips.
        if (params.rowsPerStrip >= params.height && !params.tile) {
            EXPECT_EQ(RawData(output, 0).size(), 1u) << "one strip stays one strip";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, TurnFormat, ::testing::ValuesIn(FormatCases()),
                         [](const auto& param) { return std::string(param.param.name); });

// ---- Files of several pages -------------------------------------------------------------

constexpr uint32_t kPrivateTag = 33550;  // a map's pixel scale: true of the stored raster only

// 37 is the length of the text without its terminating zero. libtiff stores the profile as opaque
// bytes, so it need not be a valid one.
const QByteArray kIcc = QByteArray("not a real profile, but bytes to keep", 37);

// An EXIF directory written ahead of the page, as libtiff has it done.
uint64_t WriteExif(TIFF* t, uint32_t width, uint32_t height) {
    uint64_t offset = 0;
    // This call returns 0 on success, unlike TIFFWriteCustomDirectory below, which returns 0 on
    // failure. An offset of 0 from WriteExif means failure, as the file header lies there.
    if (TIFFCreateEXIFDirectory(t) != 0) return 0;
    TIFFSetField(t, EXIFTAG_DATETIMEORIGINAL, "2023:05:06 07:08:09");
    // One eighth is exact as a rational, a float and a double, so the test can compare it for
    // equality whichever way it comes back.
    TIFFSetField(t, EXIFTAG_EXPOSURETIME, 0.125);
    TIFFSetField(t, EXIFTAG_PIXELXDIMENSION, width);
    TIFFSetField(t, EXIFTAG_PIXELYDIMENSION, height);
    if (!TIFFWriteCustomDirectory(t, &offset)) return 0;
    // Drops the EXIF fields and starts an ordinary page directory. Without this the page's own
    // tags would be set on the EXIF directory, so WriteExif has to run before any of them.
    TIFFFreeDirectory(t);
    TIFFCreateDirectory(t);
    return offset;
}

// Gives a page its descriptive tags. The page number goes into the description and the page name,
// so tags taken from the wrong page are noticed.
void DescribePage(TIFF* t, int page) {
    static const TIFFFieldInfo privateTag{kPrivateTag,  3, 3, TIFF_DOUBLE,
                                          FIELD_CUSTOM, 1, 0, const_cast<char*>("PixelScale")};
    // libtiff sets up its field table afresh with a new directory, so the private tag is
    // registered again for each page. The definition has a fixed count of three and passes no
    // count, which is why TIFFSetField below takes just the array.
    TIFFMergeFieldInfo(t, &privateTag, 1);
    const double scale[3] = {0.5, 0.25, 0};
    TIFFSetField(t, kPrivateTag, scale);
    const QByteArray n = QByteArray::number(page);
    TIFFSetField(t, TIFFTAG_IMAGEDESCRIPTION, ("description " + n).constData());
    TIFFSetField(t, TIFFTAG_MAKE, "make");
    TIFFSetField(t, TIFFTAG_MODEL, "model");
    TIFFSetField(t, TIFFTAG_SOFTWARE, "software");
    TIFFSetField(t, TIFFTAG_DATETIME, "2024:01:02 03:04:05");
    TIFFSetField(t, TIFFTAG_ARTIST, "artist");
    TIFFSetField(t, TIFFTAG_COPYRIGHT, "copyright");
    TIFFSetField(t, TIFFTAG_PAGENAME, ("page " + n).constData());
    TIFFSetField(t, TIFFTAG_DOCUMENTNAME, "document");
    TIFFSetField(t, TIFFTAG_HOSTCOMPUTER, "host");
    // The count travels through a variable argument list, where libtiff reads 32 bits. Without the
    // cast a 64-bit qsizetype would be passed.
    TIFFSetField(t, TIFFTAG_ICCPROFILE, uint32_t(kIcc.size()), kIcc.constData());
}

// The field type of `tag` in each page's directory of a classic TIFF file, read from its bytes.
std::vector<uint16_t> EntryTypes(const QString& path, uint16_t tag) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    const bool big = bytes.startsWith("MM");
    // Reads an unsigned number of `size` bytes in the file's byte order; bytes beyond the end
    // count as zero. For the bytes 01 00 and size 2 the result is 1 in a little-endian file and
    // 256 in an "MM" one.
    const auto number = [&](qsizetype at, int size) {
        uint32_t v = 0;
        for (int i = 0; i < size && at + i < bytes.size(); ++i)
            v |= uint32_t(uint8_t(bytes[at + i])) << (8 * (big ? size - 1 - i : i));
        return v;
    };
    std::vector<uint16_t> types;
    // A classic header holds the offset of the first directory at byte 4. The walk ends at offset
    // 0, at an offset outside the file, or once 100 matching entries are found.
    for (uint32_t dir = number(4, 4); dir != 0 && dir < uint32_t(bytes.size()) && types.size() < 100;) {
        const uint32_t count = number(dir, 2);
        for (uint32_t i = 0; i < count; ++i)
            if (number(dir + 2 + i * 12, 2) == tag) types.push_back(uint16_t(number(dir + 2 + i * 12 + 2, 2)));
        // Entries take 12 bytes after the 2-byte count, and the next directory's offset follows
        // them: for a directory at 8 with 10 entries it is at 8 + 2 + 120 = 130.
        dir = number(dir + 2 + count * 12, 4);
    }
    return types;
}

// Four pages that differ in size, depth, layout and codec go into one output at four different
// angles, so state carried over from one page to the next would show in the samples or the tags.
TEST_F(TiffWriterTest, PagesOfAFileTurnEachOnItsOwnAndKeepTheirTags) {
    std::vector<PageParams> pages(4);
    pages[0].spp = 3, pages[0].photometric = PHOTOMETRIC_RGB, pages[0].compression = COMPRESSION_LZW;
    pages[1].width = 25, pages[1].height = 60, pages[1].bps = 16, pages[1].tile = 16,
    pages[1].compression = COMPRESSION_ADOBE_DEFLATE;
    pages[2].width = 100, pages[2].height = 50, pages[2].bps = 1, pages[2].photometric = PHOTOMETRIC_MINISWHITE,
    pages[2].compression = COMPRESSION_CCITTFAX4;
    pages[3].width = 13, pages[3].height = 7, pages[3].bps = 4, pages[3].photometric = PHOTOMETRIC_PALETTE;
    // Shared by the callbacks of all four pages: `before` stores the offset of the EXIF directory
    // and `moreTags` puts it into the page. One value is enough as long as a page's two callbacks
    // run before those of the next page.
    auto exif = std::make_shared<uint64_t>(0);
    for (int i = 0; i < 4; ++i) {
        // Different seeds give the pages different samples, so a mix-up of pages cannot pass.
        pages[i].page = i, pages[i].pages = 4, pages[i].seed = uint64_t(i + 10);
        const uint32_t width = pages[i].width, height = pages[i].height;
        pages[i].before = [exif, width, height](TIFF* t) { *exif = WriteExif(t, width, height); };
        pages[i].moreTags = [i, exif](TIFF* t) {
            DescribePage(t, i);
            TIFFSetField(t, TIFFTAG_EXIFIFD, *exif);
        };
    }
    const QString source = Path("pages.tif"), output = Path("out.tif");
    std::vector<Samples> original;
    ASSERT_TRUE(WritePages(source, pages, &original));
    const int angles[] = {0, 90, 270, 180};
    Writer w(output);
    // Pages land in the output in the order they are appended, which lets the checks below use one
    // index for source, output and angle.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(w.Append(source, i, angles[i])) << w.error.toStdString();
    ASSERT_TRUE(w.Close()) << w.error.toStdString();

    ASSERT_EQ(PageCount(output), 4);
    EXPECT_EQ(RawData(output, 0), RawData(source, 0)) << "an unturned page keeps its compressed bytes";
    const TiffPtr tif = Open(output);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const std::optional<Samples> turned = ReadSamples(output, i);
        ASSERT_TRUE(turned);
        EXPECT_TRUE(*turned == Rotate(original[i], angles[i]));
        const Tags tags = ReadTags(output, i);
        EXPECT_EQ(tags.subfile, uint32_t(FILETYPE_PAGE));
        EXPECT_EQ(tags.pageNumber[0], i);
        EXPECT_EQ(tags.pageNumber[1], 4);
        EXPECT_EQ(tags.compression, pages[i].compression);

        // Needed in each round, because TIFFReadEXIFDirectory further down leaves the EXIF
        // directory as the current one.
        ASSERT_TRUE(TIFFSetDirectory(tif.get(), tdir_t(i)));
        TIFF* t = tif.get();
        EXPECT_EQ(Text(t, TIFFTAG_IMAGEDESCRIPTION), QStringLiteral("description %1").arg(i));
        EXPECT_EQ(Text(t, TIFFTAG_PAGENAME), QStringLiteral("page %1").arg(i));
        // The first entry names std::pair so that the element type of the list can be deduced; the
        // others are converted to it.
        for (const auto& [tag, text] : {std::pair{TIFFTAG_MAKE, "make"},
                                        {TIFFTAG_MODEL, "model"},
                                        {TIFFTAG_SOFTWARE, "software"},
                                        {TIFFTAG_DATETIME, "2024:01:02 03:04:05"},
                                        {TIFFTAG_ARTIST, "artist"},
                                        {TIFFTAG_COPYRIGHT, "copyright"},
                                        {TIFFTAG_DOCUMENTNAME, "document"},
                                        {TIFFTAG_HOSTCOMPUTER, "host"}})
            EXPECT_EQ(Text(t, tag), QString::fromLatin1(text)) << tag;
        uint32_t count = 0;
        const char* icc = nullptr;
        ASSERT_TRUE(TIFFGetField(t, TIFFTAG_ICCPROFILE, &count, &icc));
        // libtiff owns the memory behind `icc`, which is valid while this directory is current, so
        // the bytes are copied at once.
        EXPECT_EQ(QByteArray(icc, int(count)), kIcc);
        // The private tag is true of the stored raster: kept where it was not turned only.
        const double* scale = nullptr;
        // The tag is read with a count as well as a pointer, the way libtiff hands out tags it has
        // no definition for. `scale` is left null where the tag is gone.
        const bool kept = TIFFGetField(t, kPrivateTag, &count, &scale);
        EXPECT_EQ(kept, angles[i] == 0);
        if (kept) {
            ASSERT_EQ(count, 3u);
            EXPECT_EQ(scale[0], 0.5);
            EXPECT_EQ(scale[1], 0.25);
        }
        // EXIF is kept, its pixel counts turned with the page.
        uint64_t offset = 0;
        ASSERT_TRUE(TIFFGetField(t, TIFFTAG_EXIFIFD, &offset));
        ASSERT_TRUE(TIFFReadEXIFDirectory(t, offset));
        EXPECT_EQ(Text(t, EXIFTAG_DATETIMEORIGINAL), QStringLiteral("2023:05:06 07:08:09"));
        // Rationals come back as float or double, as the libtiff version has it.
        double exposure = 0;
        float exposureFloat = 0;
        // TIFFGetField writes through the pointer with the width the field is defined with, 4 or 8
        // bytes. Asking first picks the variable that fits; a float given to an 8-byte field would
        // be written past its end.
        const bool wide = TIFFFieldSetGetSize(TIFFFindField(t, EXIFTAG_EXPOSURETIME, TIFF_ANY)) == 8;
        EXPECT_TRUE(wide ? TIFFGetField(t, EXIFTAG_EXPOSURETIME, &exposure)
                         : TIFFGetField(t, EXIFTAG_EXPOSURETIME, &exposureFloat));
        EXPECT_EQ(wide ? exposure : double(exposureFloat), 0.125);
        uint32_t x = 0, y = 0;
        EXPECT_TRUE(TIFFGetField(t, EXIFTAG_PIXELXDIMENSION, &x) && TIFFGetField(t, EXIFTAG_PIXELYDIMENSION, &y));
        // For page 1, 25 x 60 turned by 90, EXIF must now say 60 x 25, the same as the page's own
        // tags.
        EXPECT_EQ(x, tags.width);
        EXPECT_EQ(y, tags.height);
    }
    // Exif has the pointer at its directory LONG, as archival checkers hold a file to.
    EXPECT_EQ(EntryTypes(output, TIFFTAG_EXIFIFD), std::vector<uint16_t>(4, TIFF_LONG));
}

// ---- Orientation ------------------------------------------------------------------------

QImage Displayed(const QString& path, int page) {
    const auto reader = nv::TiffReader::Open(path);
    return reader ? reader->DecodePage(page).convertToFormat(QImage::Format_RGB32) : QImage();
}

// Covers the eight orientations with the four angles and judges the result twice: as an image
// through the reader, and as stored samples against the reference functions.
TEST_F(TiffWriterTest, TurnedPageIsTheDisplayedPageTurnedWithOrientationOne) {
    for (int orientation = 1; orientation <= 8; ++orientation) {
        PageParams params;
        params.spp = 3, params.photometric = PHOTOMETRIC_RGB, params.compression = COMPRESSION_LZW;
        params.orientation = uint16_t(orientation);
        const QString source = Path(QStringLiteral("o%1.tif").arg(orientation));
        std::vector<Samples> original;
        ASSERT_TRUE(WritePages(source, {params}, &original));
        const QImage shown = Displayed(source, 0);
        ASSERT_FALSE(shown.isNull());
        for (const int angle : {0, 90, 180, 270}) {
            SCOPED_TRACE(testing::Message() << "orientation " << orientation << ", angle " << angle);
            const QString output = Path(QStringLiteral("o%1-%2.tif").arg(orientation).arg(angle));
            Writer w(output);
            ASSERT_TRUE(w.Append(source, 0, angle)) << w.error.toStdString();
            ASSERT_TRUE(w.Close()) << w.error.toStdString();

            // QTransform turns clockwise on an image, whose y axis points down, and a multiple of
            // 90 degrees moves pixels without interpolation, so exact equality can be asked for.
            EXPECT_EQ(Displayed(output, 0), shown.transformed(QTransform().rotate(angle)));
            const Tags tags = ReadTags(output, 0);
            if (angle == 0) {
                EXPECT_EQ(tags.orientation, orientation) << "an unturned page keeps its tag";
                EXPECT_EQ(RawData(output, 0), RawData(source, 0));
                continue;
            }
            EXPECT_EQ(tags.orientation, 1);
            // The order matters: the tag is applied to the stored samples first, then the turn.
            // For the mirrored orientations the other order gives a different raster.
            const Samples expected = Rotate(Orient(original[0], orientation), angle);
            EXPECT_TRUE(ReadSamples(output, 0) == expected);
            // Resolution follows the stored rows: swapped when the stored raster was transposed.
            const bool transposed = (orientation >= 5) != (angle != 180);
            // Orientation 6 turned by 90 is transposed twice, so xres stays; orientation 1 turned
            // by 90, or 6 turned by 180, is transposed once, so the output's xres is the source's
            // yres.
            EXPECT_EQ(tags.xres, transposed ? params.yres : params.xres);
            // Where the tag and the turn cancel out, the compressed bytes stay as they are.
            if (expected == original[0]) {
                // This happens for orientation 6 with 270, 8 with 90 and 3 with 180: the stored
                // raster is already the wanted one and just the tag has to become 1.
                EXPECT_EQ(RawData(output, 0), RawData(source, 0));
            }
        }
    }
}

// ---- Byte order ---------------------------------------------------------------------------

TEST_F(TiffWriterTest, SixteenBitPagesStayExactAcrossByteOrders) {
    PageParams params;
    params.bps = 16, params.compression = COMPRESSION_LZW, params.predictor = PREDICTOR_HORIZONTAL;
    const QString big = Path("big.tif"), little = Path("little.tif"), output = Path("out.tif");
    std::vector<Samples> original;
    // The mode "wb" makes libtiff write big-endian and "wl" below little-endian, whatever the
    // machine's own order.
    ASSERT_TRUE(WritePages(big, {params}, &original, "wb"));
    // Without compression or predictor the strip holds the 16-bit samples directly in the file's
    // byte order. The new seed keeps the two sources apart.
    params.seed = 2, params.compression = COMPRESSION_NONE, params.predictor = PREDICTOR_NONE;
    ASSERT_TRUE(WritePages(little, {params}, &original, "wl"));
    Writer w(output);
    // The second entry is the delicate one: an unturned little-endian page in a big-endian output.
    // A sample 0x0102 stored as 02 01 has to become 01 02, so copying the bytes unchanged would be
    // wrong there.
    const struct { int file, angle; } pages[] = {{0, 0}, {1, 0}, {1, 90}, {0, 270}};
    for (const auto& p : pages) ASSERT_TRUE(w.Append(p.file ? little : big, 0, p.angle)) << w.error.toStdString();
    ASSERT_TRUE(w.Close()) << w.error.toStdString();

    const TiffPtr tif = Open(output);
    EXPECT_TRUE(TIFFIsBigEndian(tif.get())) << "the first page's byte order";
    EXPECT_EQ(RawData(output, 0), RawData(big, 0));
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        // `file` indexes `original`, to which the second WritePages call added its page after that
        // of the first.
        EXPECT_TRUE(ReadSamples(output, i) == Rotate(original[size_t(pages[i].file)], pages[i].angle));
    }
}

// ---- Refusals and failures ----------------------------------------------------------------

// A page whose decoded samples would be far too large, with a tiny strip standing for them.
bool WriteHugePage(const QString& path) {
    const TiffPtr tif = Open(path, "w");
    TIFF* t = tif.get();
    // 70000 x 70000 pixels of three bytes are 14,700,000,000 bytes decoded, more than 32 bits can
    // count, while the file stays tiny.
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 70000u);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 70000u);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 70000u);
    char data[] = "stand-in";
    // Writing raw bypasses the codec, so the bytes land in the file as they are. The call returns
    // the number of bytes written, here 9 with the terminating zero, or -1 on failure.
    return TIFFWriteRawStrip(t, 0, data, sizeof data) == sizeof data && TIFFWriteDirectory(t);
}

// A Deflate page whose only strip is not Deflate data.
bool WriteDamagedPage(const QString& path) {
    const TiffPtr tif = Open(path, "w");
    TIFF* t = tif.get();
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 16u);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 16u);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16u);
    // A zlib stream names its method, 8, in the low four bits of the first byte. 0xff has 15
    // there, so decoding fails at the start of the strip.
    char data[] = "\xff\xff\xff\xff not deflate";
    return TIFFWriteRawStrip(t, 0, data, sizeof data) == sizeof data && TIFFWriteDirectory(t);
}

// One writer is given a row of pages it must refuse, and then three it must take. The final count
// of three shows that a refusal leaves no partial page behind.
TEST_F(TiffWriterTest, RefusedPagesLeaveTheOutputUsable) {
    const QString good = Path("good.tif"), huge = Path("huge.tif"), damaged = Path("damaged.tif");
    const QString text = Path("text.tif"), output = Path("out.tif");
    std::vector<Samples> original;
    ASSERT_TRUE(WritePages(good, {PageParams{}}, &original));
    ASSERT_TRUE(WriteHugePage(huge));
    ASSERT_TRUE(WriteDamagedPage(damaged));
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("plain text, no TIFF");
    file.close();

    Writer w(output);
    ASSERT_TRUE(w.writer);
    // `says` is a piece of the expected message. Pages are counted from 0 in the call but from 1
    // in the message: good.tif has a single page, so asking for page 1 is reported as page 2.
    const struct {
        QString source;
        int page, angle;
        const char* says;
    } refused[] = {
        {Path("missing.tif"), 0, 0, "missing.tif"},
        {text, 0, 0, "text.tif"},
        {good, 1, 0, "no readable page 2"},
        {good, -1, 0, "no such page"},
        {good, 0, 45, "45 degrees"},
        {huge, 0, 90, "cannot be decoded"},
        {damaged, 0, 90, "cannot be decoded"},
        {output, 0, 0, "being written"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.says);
        // Without this a message left from the previous refusal could satisfy the check.
        w.error.clear();
        EXPECT_FALSE(w.Append(r.source, r.page, r.angle));
        EXPECT_TRUE(w.error.contains(QLatin1String(r.says))) << w.error.toStdString();
    }
    // Pages that need no decoding are copied whatever their samples would take.
    EXPECT_TRUE(w.Append(huge, 0, 0)) << w.error.toStdString();
    EXPECT_TRUE(w.Append(damaged, 0, 0)) << w.error.toStdString();
    // A negative angle counts the other way round: -90 must give the same page as 270, which the
    // comparison after closing uses.
    EXPECT_TRUE(w.Append(good, 0, -90)) << w.error.toStdString();
    ASSERT_TRUE(w.Close()) << w.error.toStdString();
    ASSERT_EQ(PageCount(output), 3);
    EXPECT_EQ(RawData(output, 0), RawData(huge, 0));
    EXPECT_EQ(RawData(output, 1), RawData(damaged, 0));
    EXPECT_TRUE(ReadSamples(output, 2) == Rotate(original[0], 270));

    // Closing without having appended a page is a failure with a message of its own.
    Writer empty(Path("empty.tif"));
    EXPECT_FALSE(empty.Close());
    EXPECT_TRUE(empty.error.contains(QLatin1String("no page"))) << empty.error.toStdString();
    // A path that cannot be created shows right after construction: `writer` stays null and the
    // reason is in `error`.
    Writer nowhere(Path("no/such/folder/out.tif"));
    EXPECT_FALSE(nowhere.writer);
    EXPECT_FALSE(nowhere.error.isEmpty());
    // Pages gather in the writer's buffer before they reach the file: a device that takes
    // no bytes fails them late, and the file is never said to be written.
    if (QFileInfo::exists(QStringLiteral("/dev/full"))) {
        Writer full(QStringLiteral("/dev/full"));
        ASSERT_TRUE(full.writer) << full.error.toStdString();
        // The result is left unchecked on purpose: the append may succeed into the buffer or fail
        // already, and closing has to report the failure in both cases.
        full.Append(good, 0, 90);
        EXPECT_FALSE(full.Close());
        EXPECT_TRUE(full.error.contains(QLatin1String("cannot be written"))) << full.error.toStdString();
    }
}

// The second argument of Writer asks for BigTIFF. The output then serves as the positive example
// for NeedsBigTiff, with a small classic file and a missing one as the negative ones.
TEST_F(TiffWriterTest, WritesBigTiffOnRequestAndTellsWhichFilesNeedIt) {
    const QString source = Path("classic.tif"), output = Path("big.tif");
    std::vector<Samples> original;
    ASSERT_TRUE(WritePages(source, {PageParams{}}, &original));
    Writer w(output, true);
    ASSERT_TRUE(w.Append(source, 0, 90)) << w.error.toStdString();
    ASSERT_TRUE(w.Close()) << w.error.toStdString();
    EXPECT_TRUE(TIFFIsBigTIFF(Open(output).get()));
    EXPECT_TRUE(ReadSamples(output, 0) == Rotate(original[0], 90));
    EXPECT_TRUE(nv::NeedsBigTiff(output));
    EXPECT_FALSE(nv::NeedsBigTiff(source));
    EXPECT_FALSE(nv::NeedsBigTiff(Path("missing.tif")));
}

// ---- The corpus ---------------------------------------------------------------------------

struct CorpusFile {
    QString path;  // relative to the corpus
    int pages = 0;
};

// The files under good/ that libtiff reads, from the manifest.
std::vector<CorpusFile> GoodFiles(const QString& corpus) {
    std::vector<CorpusFile> files;
    QFile manifest(corpus + QStringLiteral("/manifest.tsv"));
    if (!manifest.open(QIODevice::ReadOnly | QIODevice::Text)) return files;
    QTextStream in(&manifest);
    const QStringList header = in.readLine().split(QLatin1Char('\t'));
    // Columns are found by their names in the header line, so their order is free, but these three
    // have to be there under exactly these names.
    const qsizetype path = header.indexOf(QLatin1String("path")), pages = header.indexOf(QLatin1String("pages"));
    const qsizetype verdict = header.indexOf(QLatin1String("verdict"));
    while (!in.atEnd()) {
        const QStringList row = in.readLine().split(QLatin1Char('\t'));
        // Rows with another number of fields than the header, an empty last line among them, are
        // passed over.
        if (row.size() != header.size() || !row[path].startsWith(QLatin1String("good/"))) continue;
        if (row[verdict] == QLatin1String("ok") || row[verdict] == QLatin1String("libtiff-only"))
            files.push_back({row[path], row[pages].toInt()});
    }
    return files;
}

// The defaults describe a plain page: no compression, orientation 1, chroma not subsampled.
// Describe returns them unchanged when the file or the page cannot be opened.
struct SourcePage {
    uint16_t compression = 1, photometric = 0, orientation = 1, subsampling[2] = {1, 1};
};

SourcePage Describe(const QString& path, int page) {
    SourcePage p;
    const TiffPtr tif = Open(path);
    if (!tif || !TIFFSetDirectory(tif.get(), tdir_t(page))) return p;
    TIFF* t = tif.get();
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &p.compression);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &p.photometric);
    // A missing orientation and one outside 1 to 8 both count as 1, so Orient is not handed a
    // value without a meaning.
    if (!TIFFGetField(t, TIFFTAG_ORIENTATION, &p.orientation) || p.orientation < 1 || p.orientation > 8)
        p.orientation = 1;
    // For a YCbCr page without the tag libtiff supplies the TIFF default of 2 x 2, not the 1 x 1
    // set above, so such a page counts as subsampled in the corpus test.
    if (p.photometric == PHOTOMETRIC_YCBCR)
        TIFFGetFieldDefaulted(t, TIFFTAG_YCBCRSUBSAMPLING, &p.subsampling[0], &p.subsampling[1]);
    return p;
}

// Page 0 of every readable corpus file turned, the other pages copied. Files the writer
// refuses must be refused with a reason; they are listed at the end. The files are dealt out
// into parts, each a test of its own, so that a parallel run spreads them.
constexpr int kCorpusParts = 4;

class TiffWriterCorpus : public ::testing::TestWithParam<int> {};

TEST_P(TiffWriterCorpus, TurnsPageZeroAndCopiesTheOtherPages) {
    const QString corpus = nvtest::CorpusDir();
    if (corpus.isEmpty()) GTEST_SKIP() << "the corpus is not beside the checkout";
    const std::vector<CorpusFile> all = GoodFiles(corpus);
    ASSERT_FALSE(all.empty());
    std::vector<CorpusFile> files;
    // Deals the files out like cards: with four parts, part 1 takes files 1, 5, 9 and so on. Each
    // file falls into exactly one part and large neighbours are spread.
    for (size_t i = size_t(GetParam()); i < all.size(); i += kCorpusParts) files.push_back(all[i]);
    QTemporaryDir dir;
    const QString output = dir.filePath(QStringLiteral("out.tif"));
    std::vector<std::string> refused, jpegSizes;
    int written = 0, jpegPages = 0, lossless = 0;
    // Starting values for a minimum and a maximum. A part without a JPEG page that lost precision
    // prints them as they are, 99 dB and x0.
    double worstPsnr = 99, largestRatio = 0;
    for (const CorpusFile& file : files) {
        const QString source = corpus + QLatin1Char('/') + file.path;
        SCOPED_TRACE(file.path.toStdString());
        Writer w(output);
        ASSERT_TRUE(w.writer) << w.error.toStdString();
        // Page 0 is turned and the others are appended at angle 0. The first failure ends the
        // chain, and closing is then left out, so the error that is reported is that of the page.
        bool ok = w.Append(source, 0, 90);
        for (int page = 1; ok && page < file.pages; ++page) ok = w.Append(source, page, 0);
        ok = ok && w.Close();
        if (!ok) {
            // A refusal does not fail the test as long as it gives a reason. The first two lines
            // of the message go into the list printed at the end.
            EXPECT_FALSE(w.error.isEmpty());
            refused.push_back(file.path.toStdString() + "\n      " +
                              w.error.section(QLatin1Char('\n'), 0, 1).toStdString());
            continue;
        }
        ++written;
        ASSERT_EQ(PageCount(output), file.pages);

        const SourcePage page = Describe(source, 0);
        const bool jpeg = page.compression == COMPRESSION_JPEG;
        // Old-style JPEG and subsampled YCbCr pages outside JPEG are not compared sample by
        // sample, since their stored form does not carry over to a turned page. They are judged by
        // how they display.
        const bool converted =
            page.compression == COMPRESSION_OJPEG ||
            (page.photometric == PHOTOMETRIC_YCBCR && !jpeg && (page.subsampling[0] != 1 || page.subsampling[1] != 1));
        if (!jpeg && !converted) {
            const std::optional<Samples> before = ReadSamples(source, 0);
            // Pages that ReadSamples cannot read are left to the comparison of the displayed
            // images.
            if (before) {
                EXPECT_TRUE(ReadSamples(output, 0) == Rotate(Orient(*before, page.orientation), 90));
            }
        }
        const QImage shown = Displayed(source, 0);
        // Where the reader cannot show the source there is no image to compare with, and the
        // checks on samples and on the copied pages remain.
        if (!shown.isNull()) {
            const QImage turned = Displayed(output, 0);
            const QImage expected = shown.transformed(QTransform().rotate(90));
            if (jpeg) {
                // Judged on the coefficients where the page's streams are plain enough to
                // read them so: blocks moved exactly, or else each coefficient the nearest
                // step to its exact value.
                const auto from = nvtest::ReadComponents(source);
                auto to = nvtest::ReadComponents(output);
                bool exact = false;
                // The coefficients are compared when both files could be read so, no orientation
                // was mixed into the turn and the number of components agrees. Otherwise `exact`
                // stays false and the PSNR alone decides.
                if (from && to && page.orientation == 1 && from->size() == to->size()) {
                    exact = true;
                    for (size_t k = 0; k < from->size(); ++k) {
                        // JPEG codes blocks of 8 x 8. A quarter turn clockwise brings the bottom
                        // rows to the left edge, so a partial block there, such as the last 4 of
                        // 20 rows, cannot simply be moved along with the rest.
                        const bool whole = nvtest::MovesWholeBlocks((*from)[k], 90);
                        const nvtest::Verdict verdict = nvtest::Judge((*from)[k], (*to)[k], 90, whole);
                        if (whole) EXPECT_TRUE(verdict.exact) << "component " << k;
                        else EXPECT_LE(verdict.worst, 1e-6) << "component " << k;
                        // One component that is not moved block by block is enough to count the
                        // page as not lossless.
                        exact = exact && whole && verdict.exact;
                    }
                }
                const double psnr = nvtest::Psnr(turned, expected);
                const double ratio = double(QFileInfo(output).size()) / double(QFileInfo(source).size());
                // Asked of lossless pages too: even with exact coefficients the decoded pixels can
                // differ a little, through rounding and the way chroma is scaled up.
                EXPECT_GE(psnr, 30.0);
                ++jpegPages;
                // Pages moved exactly are counted apart, so the worst PSNR and the largest ratio
                // describe the re-quantized ones.
                if (exact) {
                    ++lossless;
                } else {
                    worstPsnr = std::min(worstPsnr, psnr);
                    largestRatio = std::max(largestRatio, ratio);
                }
                jpegSizes.push_back(file.path.toStdString() + (exact ? ": lossless, " : ": ") +
                                    QString::number(psnr, 'f', 1).toStdString() + " dB, size x" +
                                    QString::number(ratio, 'f', 3).toStdString());
            } else {
                EXPECT_TRUE(turned == expected) << "the turned page does not show as the source turned";
            }
        }
        for (int other = 1; other < file.pages; ++other) {
            // Old-style JPEG pages are left out of the byte comparison; for them the page count
            // above is the check.
            if (Describe(source, other).compression == COMPRESSION_OJPEG) continue;
            EXPECT_EQ(RawData(output, other), RawData(source, other)) << "page " << other;
        }
    }
    // The report is for reading and decides nothing: it shows how many files were refused, and
    // why, even when the test passes.
    std::cout << files.size() << " files: " << written << " written, " << refused.size() << " refused\n";
    for (const std::string& line : refused) std::cout << "  refused " << line << "\n";
    for (const std::string& line : jpegSizes) std::cout << "  JPEG " << line << "\n";
    std::cout << jpegPages << " JPEG pages turned: " << lossless << " lossless in the coefficients; the rest at "
              << worstPsnr << " dB at worst, size x" << largestRatio << " at most\n";
}

// Range leaves out its end, so the parts are 0 to 3. The loop's step uses the same constant, which
// keeps the files fully covered when it is changed.
INSTANTIATE_TEST_SUITE_P(Part, TiffWriterCorpus, ::testing::Range(0, kCorpusParts));

}  // namespace
