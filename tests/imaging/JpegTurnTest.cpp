// JPEG pages turned by the page writer, judged on their DCT coefficients: each component's
// samples are worked out (in double precision, from the quantized coefficients) for the
// source and for the turned page. Where the turn moves whole blocks, the turned samples
// must be the source's samples turned, exactly; elsewhere each coefficient of the turned
// page must be the nearest step of its quantization table to the exact value.

#include "Fixtures.h"
#include "JpegCoefficients.h"
#include "TiffWriter.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTransform>

#include <gtest/gtest.h>

#include <tiffio.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using nvtest::Component;
using nvtest::Open;
using nvtest::PageParams;
using nvtest::TiffPtr;
using nvtest::WritePages;

// ---- Fixtures ---------------------------------------------------------------------------------

struct JpegPage {
    uint32_t width = 96, height = 64;
    uint16_t photometric = PHOTOMETRIC_YCBCR;  // YCbCr, RGB or MinIsBlack
    uint16_t h = 2, v = 2;                     // YCbCr subsampling
    uint32_t tile = 0;                         // tile side; 0 writes strips
    uint32_t tileLength = 0;                   // when the tiles are not square
    uint32_t rowsPerStrip = 16;
    int quality = 85;
};

// Soft colour fields with edges and grain, as photos and scans have.
uint8_t Sample(uint32_t x, uint32_t y, int c) {
    const double u = x / 23.0, w = y / 17.0;
    double v = 128 + 70 * std::sin(u + 2 * c) * std::cos(w - c) + ((x / 9 + y / 7) % 2 ? 30 : -30);
    v += double((x * 7919 + y * 104729 + uint32_t(c) * 31) % 13) - 6;
    return uint8_t(std::clamp(v, 0.0, 255.0));
}

bool WriteJpegPage(const QString& path, const JpegPage& j) {
    PageParams p;
    p.width = j.width, p.height = j.height;
    p.spp = j.photometric == PHOTOMETRIC_MINISBLACK ? 1 : 3;
    p.photometric = j.photometric, p.compression = COMPRESSION_JPEG, p.jpegQuality = j.quality;
    p.xres = 300, p.yres = 200, p.resolutionUnit = 0;
    if (j.photometric == PHOTOMETRIC_YCBCR) p.subsampling[0] = j.h, p.subsampling[1] = j.v;
    p.tile = j.tile, p.tileLength = j.tileLength, p.rowsPerStrip = j.rowsPerStrip;
    p.edgePadding = true;  // as an encoder pads its blocks
    p.sample = [](uint32_t x, uint32_t y, int c) { return double(Sample(x, y, c)); };
    return WritePages(path, {p});
}

// The page as libtiff decodes it, as RGB.
QImage Decoded(const QString& path) {
    const TiffPtr tif = Open(path);
    uint32_t w = 0, h = 0;
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h);
    std::vector<uint32_t> rgba(size_t(w) * h);
    if (!w || !h || !TIFFReadRGBAImageOriented(tif.get(), w, h, rgba.data(), ORIENTATION_TOPLEFT, 0)) return {};
    QImage image(int(w), int(h), QImage::Format_RGB32);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t p = rgba[size_t(y) * w + x];
            image.setPixel(int(x), int(y), qRgb(TIFFGetR(p), TIFFGetG(p), TIFFGetB(p)));
        }
    return image;
}

struct TurnCase {
    const char* name;
    JpegPage page;
    qint64 budget = 0;  // 0: the writer's own
};

void PrintTo(const TurnCase& c, std::ostream* os) { *os << c.name; }

class JpegTurn : public ::testing::TestWithParam<TurnCase> {
protected:
    QTemporaryDir m_dir;
};

TEST_P(JpegTurn, BlocksMoveExactlyWhereTheyCanAndNearestStepElsewhere) {
    const TurnCase& c = GetParam();
    const QString source = m_dir.filePath(QStringLiteral("source.tif"));
    ASSERT_TRUE(WriteJpegPage(source, c.page));
    const auto from = nvtest::ReadComponents(source);
    ASSERT_TRUE(from) << "the fixture is not JPEG libjpeg reads";
    const QImage shown = Decoded(source);
    ASSERT_FALSE(shown.isNull());
    int maxH = 1, maxV = 1;
    for (const Component& k : *from) maxH = std::max(maxH, k.h), maxV = std::max(maxV, k.v);

    for (const int angle : {90, 180, 270}) {
        SCOPED_TRACE(angle);
        const QString output = m_dir.filePath(QStringLiteral("turned-%1.tif").arg(angle));
        QString error;
        nv::TiffPageWriter::Options options;
        if (c.budget) options.sampleBudget = c.budget, options.workFolder = m_dir.path();
        const auto writer = nv::TiffPageWriter::Create(output, false, &error, options);
        ASSERT_TRUE(writer && writer->AppendPage(source, 0, angle, &error) && writer->Close(&error))
            << error.toStdString();
        if (c.budget) {
            EXPECT_LE(writer->PeakSampleBytes(), c.budget);
        }

        const TiffPtr tif = Open(output);
        uint16_t compression = 0, photometric = 0, h = 0, v = 0;
        TIFFGetField(tif.get(), TIFFTAG_COMPRESSION, &compression);
        TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric);
        EXPECT_EQ(compression, COMPRESSION_JPEG);
        EXPECT_EQ(photometric, c.page.photometric);
        if (photometric == PHOTOMETRIC_YCBCR) {
            TIFFGetField(tif.get(), TIFFTAG_YCBCRSUBSAMPLING, &h, &v);
            EXPECT_EQ(h, angle == 180 ? c.page.h : c.page.v);
            EXPECT_EQ(v, angle == 180 ? c.page.v : c.page.h);
        }
        auto to = nvtest::ReadComponents(output);
        ASSERT_TRUE(to);
        ASSERT_EQ(to->size(), from->size());
        bool allExact = true;
        for (size_t k = 0; k < from->size(); ++k) {
            SCOPED_TRACE(testing::Message() << "component " << k);
            const Component& f = (*from)[k];
            const bool exact = nvtest::MovesWholeBlocks(f, angle);
            allExact = allExact && exact;
            const nvtest::Verdict verdict = nvtest::Judge(f, (*to)[k], angle, exact);
            if (exact) {
                EXPECT_TRUE(verdict.exact) << "blocks were not moved without loss";
            } else {
                EXPECT_LE(verdict.worst, 1e-6) << "a coefficient is not the nearest step to its exact value";
                // Quantized again with the finest of the page's tables, no coarser than its own.
                int ownSum = 0, newSum = 0;
                for (int i = 0; i < 64; ++i) ownSum += f.quant[size_t(i)], newSum += (*to)[k].quant[size_t(i)];
                EXPECT_LE(newSum, ownSum);
            }
        }
        // libtiff decodes it as the source turned: its tags say what its streams hold (the
        // decoder's rounding and chroma upsampling are not symmetric under a quarter turn).
        EXPECT_GE(nvtest::Psnr(Decoded(output), shown.transformed(QTransform().rotate(angle))), allExact ? 40.0 : 30.0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pages, JpegTurn,
    ::testing::Values(TurnCase{"YCbCr420StripsOfWholeMcus", {96, 64, PHOTOMETRIC_YCBCR, 2, 2, 0, 0, 16}},
                      TurnCase{"YCbCr420StripsOfPartMcus", {88, 61, PHOTOMETRIC_YCBCR, 2, 2, 0, 0, 16}},
                      TurnCase{"YCbCr422TilesNotSquare", {80, 40, PHOTOMETRIC_YCBCR, 2, 1, 32, 16}},
                      TurnCase{"YCbCr444Tiles", {72, 50, PHOTOMETRIC_YCBCR, 1, 1, 32}},
                      TurnCase{"YCbCr411Strips", {70, 64, PHOTOMETRIC_YCBCR, 4, 1, 0, 0, 8}},
                      TurnCase{"RgbTiles", {64, 48, PHOTOMETRIC_RGB, 1, 1, 16}},
                      TurnCase{"GreyOneStrip", {45, 33, PHOTOMETRIC_MINISBLACK, 1, 1, 0, 0, 33}},
                      // Larger than the budget: tiles kept a few at a time, strips spilled to a file.
                      TurnCase{"TilesOverTheBudget", {400, 304, PHOTOMETRIC_YCBCR, 2, 2, 64}, 192 << 10},
                      TurnCase{"StripsOverTheBudget", {400, 300, PHOTOMETRIC_YCBCR, 2, 2, 0, 0, 32}, 192 << 10}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
