/*
 * Builds the bench files as lists of PageParams whose rows are computed on demand, so that no page
 * is held unpacked. Document turns one page description into many, and WritePages then asks for
 * their rows page by page, from the top down. The generators and buffers live in each maker and
 * are shared by its pages, so this order decides the bytes. Their seeds are constants, which makes
 * each run draw the same pictures. LargeTiff returns early when its file exists; the other makers
 * write theirs on each call.
 */
#include "Fixtures.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <random>

namespace nvtest {
namespace {

// One page of fax "text": lines of black runs of word-like lengths on white.
void FaxPage(std::vector<uint8_t>& bits, uint32_t width, uint32_t height, std::mt19937& random) {
    const uint32_t stride = (width + 7) / 8;
    std::fill(bits.begin(), bits.end(), uint8_t(0));
    // The subtraction is unsigned, so a page must be over 150 rows high and, for the loop below,
    // over 200 pixels wide. With 2200 rows the lines start at 150, 194 and so on to 1998.
    for (uint32_t line = 150; line + 30 < height - 150; line += 44) {
        uint32_t x = 120 + random() % 40;
        while (x < width - 200) {
            // A word is 30 to 169 pixels long and starts left of width - 200, so its strokes stay
            // inside the row: at 1728 wide they end before 1527 + 169 = 1696.
            const uint32_t word = 30 + random() % 140;
            // Letters of strokes: a stem, and a bar at the top, middle or bottom.
            for (uint32_t letter = x; letter + 14 <= x + word; letter += 16) {
                const uint32_t shape = random() % 4;
                for (uint32_t y = line; y < line + 24; ++y)
                    for (uint32_t i = letter; i < letter + 12; ++i) {
                        const uint32_t dx = i - letter, dy = y - line;
                        const bool stem = dx < 3;
                        const bool bar = (shape == 0 && dy < 3) || (shape == 1 && dy >= 11 && dy < 14) ||
                                         (shape == 2 && dy >= 21) || (shape == 3 && dx >= 9);
                        if (stem || bar) bits[y * stride + i / 8] |= uint8_t(0x80 >> (i % 8));
                    }
            }
            x += word + 20 + random() % 20;
        }
    }
}

// Pages of one kind, the pages of a document, numbered when `numbered`; `fill` gives row y of
// page i.
std::vector<PageParams> Document(const PageParams& page, int pages, bool numbered,
                                 const std::function<void(int i, uint32_t y, uint8_t* row)>& fill) {
    // A negative count gives an empty list; cast straight to size_t it would ask for a huge one.
    std::vector<PageParams> all(size_t(std::max(pages, 0)), page);
    for (int i = 0; i < pages; ++i) {
        PageParams& p = all[size_t(i)];
        p.pageType = true;
        p.page = i;
        p.pages = numbered ? pages : 0;
        // Each page holds its own copy of `fill`, but whatever `fill` captured by reference stays
        // shared and must live until WritePages returns.
        p.rows = [i, fill](uint32_t y, uint8_t* row) { fill(i, y, row); };
    }
    return all;
}

// An 8-bit RGB page in strips of 16 rows, as the benches' pages are.
PageParams RgbPage(uint32_t width, uint32_t height) {
    PageParams page;
    page.width = width;
    page.height = height;
    page.spp = 3;
    page.photometric = PHOTOMETRIC_RGB;
    page.rowsPerStrip = 16;
    page.xres = page.yres = 0;
    return page;
}

}  // namespace

QString LargeTiff() {
    constexpr uint32_t kWidth = 12000;
    constexpr uint32_t kHeight = 9000;
    const QString path = QDir::temp().filePath(QStringLiteral("norvale-bench-12000x9000-lzw.tif"));
    if (QFileInfo::exists(path)) return path;
    std::printf("writing %s ...\n", qPrintable(path));
    PageParams page = RgbPage(kWidth, kHeight);
    page.compression = COMPRESSION_LZW;
    page.predictor = PREDICTOR_HORIZONTAL;
    uint32_t noise = 12345;
    page.rows = [&](uint32_t y, uint8_t* row) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            noise = noise * 1103515245u + 12345u;
            row[size_t(x) * 3] = uint8_t(x * 255 / kWidth);
            row[size_t(x) * 3 + 1] = uint8_t(y * 255 / kHeight);
            // The chequer gives 0 or 160 and the top four bits of the noise 0 to 15, so the sum is
            // at most 175 and fits the byte.
            row[size_t(x) * 3 + 2] = uint8_t(((x / 200 + y / 200) % 2) * 160 + (noise >> 28));
        }
    };
    return WritePages(path, {page}) ? path : QString();
}

bool WriteFax(const QString& path, int pages) {
    PageParams page;
    page.width = 1728;
    page.height = 2200;
    page.bps = 1;
    page.photometric = PHOTOMETRIC_MINISWHITE;
    page.compression = COMPRESSION_CCITTFAX4;
    page.rowsPerStrip = page.height;
    page.xres = 204;
    page.yres = 196;
    const uint32_t stride = (page.width + 7) / 8;
    std::mt19937 random(7);
    std::vector<uint8_t> bits(size_t(stride) * page.height);
    return WritePages(path, Document(page, pages, true, [&](int, uint32_t y, uint8_t* row) {
                          // Row 0 draws the whole page into the shared buffer and later rows only
                          // copy from it, so the rows must start at 0. `random` runs on from page
                          // to page, so their words differ.
                          if (y == 0) FaxPage(bits, page.width, page.height, random);
                          std::copy_n(&bits[size_t(y) * stride], stride, row);
                      }));
}

bool WriteTypedSheets(const QString& path, int pages, bool lzw) {
    PageParams page = RgbPage(100, 80);
    page.compression = lzw ? COMPRESSION_LZW : COMPRESSION_NONE;
    std::mt19937 random(7);
    return WritePages(path, Document(page, pages, true, [&](int index, uint32_t y, uint8_t* row) {
                          // Lines of dark print on a light sheet, with a scan's speckle.
                          const bool print = (y / 6 + uint32_t(index)) % 3 == 0;
                          for (uint32_t x = 0; x < page.width; ++x) {
                              // Every third band of six rows is printed, shifted by the page
                              // index: page 0 begins with rows 0 to 5, page 1 with rows 12 to 17.
                              const bool ink = print && x >= 8 && x < 92 && (x / 5 + y) % 4 != 0;
                              const uint8_t speckle = x % 16 == 0 ? uint8_t(random() % 4) : 0;
                              const uint8_t v = uint8_t((ink ? 40 : 235) + speckle);
                              row[x * 3] = v;
                              row[x * 3 + 1] = v;
                              row[x * 3 + 2] = uint8_t(v - (ink ? 0 : 10));
                          }
                      }));
}

bool WritePhotos(const QString& path, int pages) {
    PageParams page = RgbPage(4000, 3000);
    // The rows below are still RGB; SetTags has libtiff convert them.
    page.photometric = PHOTOMETRIC_YCBCR;
    page.compression = COMPRESSION_JPEG;
    page.jpegQuality = 85;
    std::mt19937 random(11);
    return WritePages(
        path, Document(page, pages, false, [&](int index, uint32_t row, uint8_t* out) {
            const double y = double(row) / page.height;
            for (uint32_t x = 0; x < page.width; ++x) {
                const double u = double(x) / page.width;
                uint8_t* p = &out[size_t(x) * 3];
                const int grain = int(random() % 9) - 4;
                p[0] = uint8_t(std::clamp(int(128 + 100 * std::sin(6 * u + index) * std::cos(4 * y)) + grain, 0, 255));
                p[1] = uint8_t(std::clamp(int(128 + 90 * std::cos(5 * u * y + index)) + grain, 0, 255));
                // Blue needs the clamp at both ends: 0 - 4 would wrap to 252, and 254 + 4 = 258 to
                // 2.
                p[2] = uint8_t(std::clamp(int(255 * y * (1 - u)) + grain, 0, 255));
            }
        }));
}

}  // namespace nvtest
