/*
 * Opens an image file and hands out its pages. FromFile sends TIFF files to a tiled source and
 * others to QtSource, which holds its frames in memory. Image keeps the active frame and records a
 * status as it passes queries to the source. Whole pages go through PageSource::page, which
 * decodes under one lock and keeps a small cache under another.
 */
#include "Image.h"

#include "TiffSource.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <algorithm>

namespace nv {

// ---- PageSource ---------------------------------------------------------------------

std::shared_ptr<const Page> PageSource::cachedPage(int index) const {
    // Held only for the search, so cached pages can be fetched while another is being decoded. The
    // returned pointer keeps the page alive after it leaves the cache.
    std::lock_guard lock(m_cacheMutex);
    const auto it =
        std::find_if(m_cache.begin(), m_cache.end(), [index](const auto& entry) { return entry.first == index; });
    return it == m_cache.end() ? nullptr : it->second;
}

std::shared_ptr<const Page> PageSource::page(int index, std::stop_token stop) {
    if (index < 0 || index >= pageCount() || tiled()) return nullptr;
    if (auto hit = cachedPage(index)) return hit;
    // One decode at a time: a second thread asking for the same page waits for the first
    // and then finds it in the cache instead of decoding it again.
    std::lock_guard decodeLock(m_decodeMutex);
    // Another thread may have decoded the page while this one waited for the lock.
    if (auto hit = cachedPage(index)) return hit;
    // Runs with m_decodeMutex held, so a decode override must not call page() on the same source:
    // the mutex is not recursive.
    QImage pixels = decode(index, stop);
    // A failed or stopped decode is not cached, so the next request tries again.
    if (pixels.isNull()) return nullptr;
    auto decoded = std::make_shared<const Page>(std::move(pixels));
    std::lock_guard lock(m_cacheMutex);
    m_cache.emplace_back(index, decoded);
    // The page decoded longest ago goes first; a hit does not renew a page's place. With 0, 1, 2
    // cached, decoding 3 drops 0 even if 0 was just used.
    if (m_cache.size() > kCachedPages) m_cache.erase(m_cache.begin());
    return decoded;
}

namespace {

// Other formats the platform decodes when opened directly (PNG, JPEG, BMP, GIF with its
// frames, ICO). They are small enough to decode whole when the file is opened.
class QtSource final : public PageSource {
public:
    static std::shared_ptr<QtSource> read(const QString& path) {
        QImageReader reader(path);
        reader.setAutoTransform(true);
        auto source = std::make_shared<QtSource>();
        constexpr int kMaxFrames = 4096;
        // Ends at the first unreadable frame, when there is no next one, or at the cap. Frames
        // read before that are kept; only a file without a single frame gives null.
        for (int i = 0; i < kMaxFrames; ++i) {
            QImage frame = reader.read();
            if (frame.isNull()) break;
            source->m_frames.push_back(std::move(frame));
            if (!reader.jumpToNextImage()) break;
        }
        return source->m_frames.empty() ? nullptr : source;
    }
    int pageCount() const override { return int(m_frames.size()); }
    PageInfo info(int page) const override {
        const QImage& frame = m_frames[size_t(page)];
        return {frame.width(), frame.height(), dpi(frame.dotsPerMeterX()), dpi(frame.dotsPerMeterY())};
    }

protected:
    QImage decode(int page, std::stop_token) override {
        const QImage& frame = m_frames[size_t(page)];
        // Pages leave here in one of two 32-bit formats, whatever the file's own was.
        return frame.hasAlphaChannel() ? frame.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                                       : frame.convertToFormat(QImage::Format_RGB32);
    }

private:
    // Dots per metre to dots per inch: 3780 * 0.0254 is about 96. An image that states no
    // resolution gets 96.
    static float dpi(int dotsPerMeter) { return dotsPerMeter > 0 ? float(dotsPerMeter * 0.0254) : 96.0f; }
    std::vector<QImage> m_frames;
};

bool looksLikeTiff(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QByteArray magic = file.read(4);
    // Classic TIFF (*) and BigTIFF (+), each in both byte orders. The explicit length is needed
    // because the signatures contain a zero byte; a file shorter than four bytes matches none.
    return magic == QByteArray("II*\0", 4) || magic == QByteArray("MM\0*", 4) || magic == QByteArray("II+\0", 4) ||
           magic == QByteArray("MM\0+", 4);
}

}  // namespace

// ---- Image --------------------------------------------------------------------------

Image::Image(std::shared_ptr<PageSource> source, Status status) : m_source(std::move(source)), m_status(status) {}

// The result is never null: a failure gives an image without a source, whose status tells why. A
// file with a TIFF signature that cannot be opened is not tried with the other reader.
std::unique_ptr<Image> Image::FromFile(const QString& path) {
    const QFileInfo file(path);
    const auto failed = [](Status status) { return std::unique_ptr<Image>(new Image(nullptr, status)); };
    if (!file.exists() || file.isDir()) return failed(Status::FileNotFound);
    if (!file.isReadable()) return failed(Status::AccessDenied);

    if (looksLikeTiff(path)) {
        auto reader = TiffReader::Open(path);
        if (!reader || reader->PageCount() == 0) return failed(Status::UnknownImageFormat);
        // A file whose first page yields no pixels at all does not count as loaded; a
        // strip or tile of it tells, whatever size it declares.
        if (!reader->Probe(0)) return failed(Status::UnknownImageFormat);
        return std::unique_ptr<Image>(new Image(std::make_shared<TiffSource>(std::move(reader)), Status::Ok));
    }
    std::shared_ptr<PageSource> source = QtSource::read(path);
    if (!source || source->pageCount() == 0) return failed(Status::UnknownImageFormat);
    // Also puts the first page in the cache, ready for the first drawing.
    if (!source->page(0)) return failed(Status::UnknownImageFormat);
    return std::unique_ptr<Image>(new Image(std::move(source), Status::Ok));
}

std::unique_ptr<Image> Image::FromSource(std::shared_ptr<PageSource> source) {
    return std::unique_ptr<Image>(new Image(std::move(source), Status::Ok));
}

unsigned Image::GetFrameCount() const { return m_source ? unsigned(m_source->pageCount()) : 0; }

Status Image::SelectActiveFrame(unsigned index) {
    // Without a source the count is 0, so every index is refused. A refused index leaves the
    // active frame as it was.
    if (index >= GetFrameCount()) {
        setStatus(Status::InvalidParameter);
        return Status::InvalidParameter;
    }
    m_activeFrame = index;
    setStatus(Status::Ok);
    return Status::Ok;
}

// The size and resolution getters all come through here, so each of them overwrites the last
// status.
PageInfo Image::activeInfo() const {
    if (!m_source) {
        setStatus(Status::InvalidParameter);
        return {0, 0, 0.0f, 0.0f};
    }
    setStatus(Status::Ok);
    return m_source->info(int(m_activeFrame));
}

// A negative size would turn into a huge unsigned number, so it is held at 0.
unsigned Image::GetWidth() const { return unsigned(std::max(0, activeInfo().width)); }
unsigned Image::GetHeight() const { return unsigned(std::max(0, activeInfo().height)); }
float Image::GetHorizontalResolution() const { return activeInfo().xDpi; }
float Image::GetVerticalResolution() const { return activeInfo().yDpi; }

std::shared_ptr<const Page> Image::ActivePixels() const {
    // A tiled image returns here without touching the status, which still speaks of the call
    // before.
    if (Tiled()) return nullptr;
    auto pixels = m_source ? m_source->page(int(m_activeFrame)) : nullptr;
    setStatus(pixels ? Status::Ok : Status::GenericError);
    return pixels;
}

}  // namespace nv
