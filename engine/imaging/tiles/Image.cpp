#include "Image.h"

#include "MessageLog.h"
#include "TiffSource.h"
#include "TileCache.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <algorithm>
#include <climits>
#include <cmath>

namespace nv {

namespace {

// Other formats the platform decodes when opened directly (PNG, JPEG, BMP, GIF with its
// frames, ICO). Frames are decoded when shown, in file order by one reader kept between
// calls (a GIF frame builds on the one before), and held as pages are. A frame larger than
// the budget allows is read scaled down where the format can (JPEG) and is white
// otherwise, so that a few bytes claiming a huge frame cost neither seconds nor gigabytes.
class QtSource final : public PageSource {
public:
    // Null when the file is in no format the platform reads; *error then says why.
    static std::shared_ptr<QtSource> read(const QString& path, QString* error) {
        auto source = std::make_shared<QtSource>();
        source->m_path = path;
        std::unique_ptr<QImageReader> reader = source->newReader();
        if (!reader->canRead()) {
            *error = reader->errorString();
            return nullptr;
        }
        QSize size = reader->format() == "gif" ? GifScreen(path) : reader->size();
        if (size.isEmpty()) {  // a format that tells it only by decoding
            size = reader->read().size();
            if (size.isEmpty()) {
                *error = reader->errorString();
                return nullptr;
            }
            reader = source->newReader();
        }
        source->m_transposed = reader->transformation() & QImageIOHandler::TransformationRotate90;
        if (source->m_transposed) size.transpose();
        constexpr int kMaxFrames = 4096;
        const int frames = std::clamp(reader->imageCount(), 1, kMaxFrames);
        // A frame's own size where the format tells it without decoding (icons); GIF frames
        // are drawn on a screen of one size.
        source->m_sizes.assign(size_t(frames), size);
        for (int i = 1; i < frames && reader->jumpToImage(i); ++i) source->m_sizes[size_t(i)] = reader->size();
        return source;
    }
    int pageCount() const override { return int(m_sizes.size()); }
    // Why the last frame that failed did not decode.
    QString lastError() const {
        std::lock_guard lock(m_dpiMutex);
        return m_lastError;
    }
    PageInfo info(int page) const override {
        const QSize size = m_sizes[size_t(page)];
        std::lock_guard lock(m_dpiMutex);
        return {size.width(), size.height(), m_xDpi, m_yDpi};
    }

protected:
    QImage decode(int page, std::stop_token stop) override {
        // Forward from where the reader is, or from the start; formats that can jump, jump.
        if (page < m_next || !m_reader) {
            m_reader = newReader();
            m_next = 0;
        }
        if (page != m_next && m_reader->jumpToImage(page)) m_next = page;
        QImage frame;
        while (m_next <= page) {
            if (stop.stop_requested()) return {};
            const bool wanted = m_next == page;
            const QSize declared = m_sizes[size_t(m_next)];
            const bool tooLarge = qint64(declared.width()) * declared.height() > MaxFramePixels();
            if (tooLarge && wanted) {
                // Scaled before it is turned. The decoder reads at a size of its own, up to
                // twice the one asked for along each side, and scales from there: that one
                // must fit too.
                const QSize stored = m_transposed ? declared.transposed() : declared;
                m_reader->setScaledSize(FitWithin(stored, MaxFramePixels() / 4));
            }
            frame = m_reader->read();
            m_reader->setScaledSize({});
            ++m_next;
            if (frame.isNull() && !tooLarge) {
                const QString error = QStringLiteral("frame %1: %2").arg(m_next - 1).arg(m_reader->errorString());
                qCDebug(lcImaging).noquote() << m_path << ":" << error;
                {
                    std::lock_guard lock(m_dpiMutex);
                    m_lastError = error;
                }
                m_reader.reset();  // read again from the start next time
                return {};
            }
            if (frame.isNull()) {
                qCDebug(lcImaging).noquote() << m_path << ": frame" << m_next - 1 << "of" << declared.width() << "x"
                                             << declared.height() << "is too large to decode; it is shown white";
                frame = QImage(1, 1, QImage::Format_RGB32);
                frame.fill(Qt::white);
            } else if (m_next == 1) {
                std::lock_guard lock(m_dpiMutex);
                m_xDpi = dpi(frame.dotsPerMeterX()), m_yDpi = dpi(frame.dotsPerMeterY());
            }
        }
        return frame.hasAlphaChannel() ? frame.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                                       : frame.convertToFormat(QImage::Format_RGB32);
    }

private:
    // A frame holds at most half the tile budget, so that the shown one and the next fit.
    static qint64 MaxFramePixels() { return std::max<qint64>(1, TileCache::Shared().Budget() / 2 / 4); }

    // The screen a GIF's frames are drawn on, from its header: Qt gives 1 x 1 for a screen
    // past its allocation limit.
    static QSize GifScreen(const QString& path) {
        QFile file(path);
        const QByteArray header = file.open(QIODevice::ReadOnly) ? file.read(10) : QByteArray();
        if (header.size() < 10) return {};
        const auto word = [&](int at) { return int(uint8_t(header[at])) | int(uint8_t(header[at + 1])) << 8; };
        return {word(6), word(8)};
    }

    static QSize FitWithin(QSize size, qint64 pixels) {
        const double scale = std::sqrt(double(pixels) / (double(size.width()) * size.height()));
        return {std::max(1, int(size.width() * scale)), std::max(1, int(size.height() * scale))};
    }

    std::unique_ptr<QImageReader> newReader() const {
        auto reader = std::make_unique<QImageReader>(m_path);
        reader->setAutoTransform(true);
        // Qt's own guard against frames that would take more than the budget; it refuses
        // them before allocating.
        reader->setAllocationLimit(int(std::min<qint64>(INT_MAX, MaxFramePixels() * 4 / (1 << 20) + 1)));
        return reader;
    }

    static float dpi(int dotsPerMeter) { return dotsPerMeter > 0 ? float(dotsPerMeter * 0.0254) : 96.0f; }

    QString m_path;
    std::vector<QSize> m_sizes;            // declared, as shown
    bool m_transposed = false;             // the first frame is stored turned a quarter
    mutable std::mutex m_dpiMutex;         // guards the two lines that follow
    float m_xDpi = 96.0f, m_yDpi = 96.0f;  // of the first frame, once decoded
    QString m_lastError;
    // Used under the decode lock of PageSource::page only.
    std::unique_ptr<QImageReader> m_reader;
    int m_next = 0;  // the frame the reader reads next
};

// A file counts as loaded when some page of it shows anything, whatever size its pages
// declare: a damaged first page is shown white beside the pages that decode. Looking is
// bounded, so that a file of many broken pages is refused in about a second.
bool AnyPageShows(TiffReader& reader) {
    constexpr int kMaxPages = 64;
    constexpr qint64 kMaxMilliseconds = 1000;
    QElapsedTimer timer;
    timer.start();
    const int pages = std::min(reader.PageCount(), kMaxPages);
    for (int page = 0; page < pages; ++page) {
        if (reader.Probe(page)) return true;
        if (timer.elapsed() > kMaxMilliseconds) break;
    }
    return false;
}

bool looksLikeTiff(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QByteArray magic = file.read(4);
    return magic == QByteArray("II*\0", 4) || magic == QByteArray("MM\0*", 4) || magic == QByteArray("II+\0", 4) ||
           magic == QByteArray("MM\0+", 4);
}

}  // namespace

// ---- Image --------------------------------------------------------------------------

Image::Image(std::shared_ptr<PageSource> source, QString loadError)
    : m_source(std::move(source)), m_loadError(std::move(loadError)), m_lastOk(m_loadError.isEmpty()) {}

std::unique_ptr<Image> Image::FromFile(const QString& path) {
    const QFileInfo file(path);
    const auto failed = [](const QString& why) {
        return std::unique_ptr<Image>(new Image(nullptr, why.isEmpty() ? QStringLiteral("unreadable") : why));
    };
    if (!file.exists()) return failed(QStringLiteral("there is no such file"));
    if (file.isDir()) return failed(QStringLiteral("it is a folder"));
    if (!file.isReadable()) return failed(QStringLiteral("reading it is not permitted"));

    if (looksLikeTiff(path)) {
        QString error;
        auto reader = TiffReader::Open(path, &error);
        if (!reader) return failed(error);
        if (reader->PageCount() == 0) return failed(QStringLiteral("the TIFF file lists no pages"));
        if (!AnyPageShows(*reader))
            return failed(QStringLiteral("no page of the TIFF file shows anything:\n") + reader->Messages());
        return std::unique_ptr<Image>(new Image(std::make_shared<TiffSource>(std::move(reader)), QString()));
    }
    QString error;
    std::shared_ptr<QtSource> source = QtSource::read(path, &error);
    if (!source) return failed(error);
    if (!source->page(0)) return failed(source->lastError());
    return std::unique_ptr<Image>(new Image(std::move(source), QString()));
}

std::unique_ptr<Image> Image::FromSource(std::shared_ptr<PageSource> source) {
    return std::unique_ptr<Image>(new Image(std::move(source), QString()));
}

unsigned Image::GetFrameCount() const { return m_source ? unsigned(m_source->pageCount()) : 0; }

bool Image::SelectActiveFrame(unsigned index) {
    const bool ok = index < GetFrameCount();
    if (ok) m_activeFrame = index;
    setLastOk(ok);
    return ok;
}

PageInfo Image::activeInfo() const {
    if (!m_source) {
        setLastOk(false);
        return {0, 0, 0.0f, 0.0f};
    }
    setLastOk(true);
    return m_source->info(int(m_activeFrame));
}

unsigned Image::GetWidth() const { return unsigned(std::max(0, activeInfo().width)); }
unsigned Image::GetHeight() const { return unsigned(std::max(0, activeInfo().height)); }
float Image::GetHorizontalResolution() const { return activeInfo().xDpi; }
float Image::GetVerticalResolution() const { return activeInfo().yDpi; }

std::shared_ptr<const Page> Image::ActivePixels() const {
    if (Tiled()) return nullptr;
    auto pixels = m_source ? m_source->page(int(m_activeFrame)) : nullptr;
    setLastOk(pixels != nullptr);
    return pixels;
}

}  // namespace nv
