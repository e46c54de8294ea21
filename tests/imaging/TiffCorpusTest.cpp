// TiffReader on the shared corpus of third-party TIFF files, one test per manifest row:
// - good/ files that libtiff reads (verdict ok or libtiff-only): page 0 decodes to the
//   manifest's size, matches the reference PNG (Pillow's decode) where there is one, and
//   comes out the same when decoded again (old-style JPEG);
// - every file: each page is decoded and ends cleanly (an image, or null with a message),
//   within a time limit. A watchdog aborts the run, naming the file, if a decode hangs.

#include "FreshHome.h"
#include "TiffReader.h"

#include <QDir>
#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(undefined_behavior_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// A decode still running after this is taken for a hang. Speed itself is the benchmarks'
// business: a loaded machine must not fail a test.
constexpr auto kHang = std::chrono::seconds(kSanitized ? 300 : 60);

// A reference pixel counts as a mismatch when a channel differs by more than this (the
// README's own "agree" criterion; libtiff and Pillow differ by rounding only)...
constexpr int kChannelTolerance = 2;
// ...and a page matches its reference when at most this fraction of its opaque pixels do.
constexpr double kMismatchFraction = 0.0;

// Reference PNGs (Pillow's decode) that are known to disagree with ours, and why. Empty:
// every disagreement the corpus README lists (8-bit colormap, planar 16-bit RGB, planar
// YCbCr, CIE L*a*b*, IndexColorPaletteTiled, extra_bits_rgb_8b, Orientation 5-8) concerns
// a file the corpus gives no reference for, and all 263 references match within
// kChannelTolerance (at most 1 level off, from rounding). A file listed here is still
// decoded and size-checked; only the pixel comparison is skipped.
const std::map<std::string, std::string> kReferenceExceptions = {};

struct CorpusFile {
    std::string path;  // relative to the corpus folder
    std::string verdict, reference, kind, compression;
    int pages = -1, width = -1, height = -1, orientation = 1;

    bool Good() const { return path.rfind("good/", 0) == 0; }
    bool MustDecode() const { return Good() && (verdict == "ok" || verdict == "libtiff-only"); }
};

int OrientationFromText(const std::string& text) {
    static const std::map<std::string, int> names = {{"row 0 top, col 0 lhs", 1},    {"row 0 top, col 0 rhs", 2},
                                                     {"row 0 bottom, col 0 rhs", 3}, {"row 0 bottom, col 0 lhs", 4},
                                                     {"row 0 lhs, col 0 top", 5},    {"row 0 rhs, col 0 top", 6},
                                                     {"row 0 rhs, col 0 bottom", 7}, {"row 0 lhs, col 0 bottom", 8}};
    const auto it = names.find(text);
    return it == names.end() ? 1 : it->second;
}

int Number(const std::string& text) {
    bool ok = false;
    const int v = QString::fromStdString(text).toInt(&ok);
    return ok ? v : -1;
}

std::vector<CorpusFile> LoadManifest() {
    const QString dir = nvtest::CorpusDir();
    if (dir.isEmpty()) return {};
    QFile file(dir + "/manifest.tsv");
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QList<QByteArray> lines = file.readAll().split('\n');
    if (lines.isEmpty()) return {};
    std::map<std::string, int> column;
    const QList<QByteArray> header = lines[0].split('\t');
    for (int i = 0; i < header.size(); ++i) column[header[i].trimmed().toStdString()] = i;
    std::vector<CorpusFile> files;
    for (int n = 1; n < lines.size(); ++n) {
        const QList<QByteArray> cells = lines[n].split('\t');
        if (cells.size() < int(header.size())) continue;
        const auto cell = [&](const char* name) { return cells[column.at(name)].trimmed().toStdString(); };
        CorpusFile f;
        f.path = cell("path");
        f.verdict = cell("verdict");
        f.reference = cell("reference");
        f.kind = cell("kind");
        f.compression = cell("compression");
        f.pages = Number(cell("pages"));
        f.width = Number(cell("width"));
        f.height = Number(cell("height"));
        f.orientation = OrientationFromText(cell("orientation"));
        files.push_back(f);
    }
    return files;
}

const std::vector<CorpusFile>& Manifest() {
    static const std::vector<CorpusFile> files = LoadManifest();
    return files;
}

// Aborts the process, naming the file, when a file takes longer than kHang.
class Watchdog {
public:
    explicit Watchdog(std::string what)
        : m_thread([this, what = std::move(what)] {
              std::unique_lock lock(m_mutex);
              if (!m_done.wait_for(lock, kHang, [this] { return m_finished; })) {
                  std::fprintf(stderr, "HANG: %s did not finish decoding in time\n", what.c_str());
                  std::fflush(stderr);
                  std::abort();
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    std::jthread m_thread;  // last: starts after the members it uses
};

// Compares the decoded page with Pillow's RGBA reference on the pixels opaque in both.
::testing::AssertionResult MatchesReference(const QImage& decoded, const QString& pngPath) {
    QImage reference(pngPath);
    if (reference.isNull()) return ::testing::AssertionFailure() << "cannot load " << pngPath.toStdString();
    reference = reference.convertToFormat(QImage::Format_ARGB32);
    const QImage page = decoded.convertToFormat(QImage::Format_ARGB32);
    if (reference.size() != page.size())
        return ::testing::AssertionFailure() << "reference is " << reference.width() << " x " << reference.height()
                                             << ", decoded " << page.width() << " x " << page.height();
    qint64 opaque = 0, mismatched = 0;
    int worst = 0, firstX = -1, firstY = -1;
    for (int y = 0; y < page.height(); ++y) {
        const QRgb* a = reinterpret_cast<const QRgb*>(page.constScanLine(y));
        const QRgb* b = reinterpret_cast<const QRgb*>(reference.constScanLine(y));
        for (int x = 0; x < page.width(); ++x) {
            if (qAlpha(a[x]) != 255 || qAlpha(b[x]) != 255) continue;
            ++opaque;
            const int diff = std::max({std::abs(qRed(a[x]) - qRed(b[x])), std::abs(qGreen(a[x]) - qGreen(b[x])),
                                       std::abs(qBlue(a[x]) - qBlue(b[x]))});
            if (diff > kChannelTolerance) {
                if (!mismatched) firstX = x, firstY = y;
                ++mismatched;
            }
            worst = std::max(worst, diff);
        }
    }
    if (mismatched <= opaque * kMismatchFraction) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << mismatched << " of " << opaque << " opaque pixels differ by more than "
                                         << kChannelTolerance << " (at most " << worst << "), first at (" << firstX
                                         << ", " << firstY << ")";
}

// gtest prints the parameter on failure.
void PrintTo(const CorpusFile& f, std::ostream* os) { *os << f.path; }

class TiffCorpus : public ::testing::TestWithParam<CorpusFile> {};

TEST_P(TiffCorpus, DecodesCleanly) {
    const CorpusFile& f = GetParam();
    const QString dir = nvtest::CorpusDir();
    const QString path = dir + "/" + QString::fromStdString(f.path);
    Watchdog watchdog(f.path);

    QString error;
    auto reader = nv::TiffReader::Open(path, &error);
    if (f.MustDecode()) {
        ASSERT_TRUE(reader) << error.toStdString();
    }
    if (!reader) {
        EXPECT_FALSE(error.isEmpty()) << "a failed Open must say why";
        return;
    }
    std::vector<QImage> pages;
    for (int page = 0; page < reader->PageCount(); ++page) {
        QImage image = reader->DecodePage(page);
        if (image.isNull()) {
            EXPECT_FALSE(reader->Messages().isEmpty()) << "page " << page << " is null without a message";
        } else {
            EXPECT_TRUE(image.format() == QImage::Format_RGB32 ||
                        image.format() == QImage::Format_ARGB32_Premultiplied);
            EXPECT_EQ(image.size(), QSize(reader->Info(page).width, reader->Info(page).height)) << "page " << page;
        }
        pages.push_back(std::move(image));
    }

    if (!f.MustDecode()) return;
    const std::string messages = reader->Messages().toStdString();
    ASSERT_GE(reader->PageCount(), 1);
    EXPECT_EQ(reader->PageCount(), f.pages) << messages;
    const bool turned = f.orientation >= 5;
    const QSize expected = turned ? QSize(f.height, f.width) : QSize(f.width, f.height);
    EXPECT_EQ(QSize(reader->Info(0).width, reader->Info(0).height), expected);
    EXPECT_EQ(reader->Info(0).orientation, f.orientation);
    ASSERT_FALSE(pages[0].isNull()) << messages;
    EXPECT_EQ(pages[0].size(), expected);
    // Decoded again by the same reader (its handles kept), a page comes out the same. Old-
    // style JPEG is the codec that kept state between decodes; a run that decoded every
    // corpus page twice found no other, so only it pays for the second decode here.
    if (f.compression == "Old-style JPEG") {
        EXPECT_TRUE(reader->DecodePage(0) == pages[0]) << "page 0 decoded again differs";
    }

    if (f.reference == "-" || f.reference.empty()) return;
    if (const auto it = kReferenceExceptions.find(f.path); it != kReferenceExceptions.end()) {
        std::printf("reference not compared: %s\n", it->second.c_str());
        return;
    }
    EXPECT_TRUE(MatchesReference(pages[0], dir + "/" + QString::fromStdString(f.reference))) << messages;
}

std::string TestName(const ::testing::TestParamInfo<CorpusFile>& param) {
    std::string name = std::to_string(param.index) + "_";
    for (char c : param.param.path) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Corpus, TiffCorpus, ::testing::ValuesIn(Manifest()), TestName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(TiffCorpus);

TEST(TiffCorpusManifest, IsPresent) {
    if (nvtest::CorpusDir().isEmpty()) GTEST_SKIP() << "the TIFF corpus is not beside the checkout";
    EXPECT_GT(Manifest().size(), 0u);
    for (const auto& [path, reason] : kReferenceExceptions) {
        const bool listed = std::any_of(Manifest().begin(), Manifest().end(),
                                        [&](const CorpusFile& f) { return f.path == path && f.reference != "-"; });
        EXPECT_TRUE(listed) << path << " is excepted but has no reference in the manifest";
    }
}

}  // namespace
