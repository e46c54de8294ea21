#include "Preload.h"

#include "AfterFrame.h"
#include "CNorvaleViewerView.h"
#include "RegularFile.h"
#include "mvImage.h"

#include <functional>

namespace nv {

namespace {
// Keys of these jobs: no level of a tile pyramid is negative, nor is this thumbnail level.
constexpr int kPreloadLevel = -2;
// The name of the wait for the picture that starts the preparation.
const QString kAfterFrameName = QStringLiteral("nextFileAfterFrame");
}  // namespace

NextFile::NextFile(DecodePool& pool) : m_pool(pool), m_client(pool.NewClient()), m_slot(std::make_shared<Slot>()) {}

NextFile::~NextFile() { Drop(); }

void NextFile::Drop() {
    m_pool.Cancel(m_client);
    std::lock_guard lock(m_slot->mutex);
    ++m_slot->generation;
    m_slot->path.clear();
    m_slot->image.reset();
    m_path.clear();
    m_area = {};
}

void NextFile::Prepare(const QString& path, QSize client) {
    if (path == m_path && client == m_area) return;
    Drop();
    if (path.isEmpty() || client.isEmpty() || !m_pool.Available()) return;
    m_path = path;
    m_area = client;
    uint64_t generation = 0;
    {
        std::lock_guard lock(m_slot->mutex);
        generation = m_slot->generation;
    }
    DecodeJob job;
    job.key = JobKey{generation, 0, kPreloadLevel, 0, 0, 1, 1, 0};
    job.run = [slot = m_slot, generation, path, client](std::stop_token stop) {
        // Taken before reading, so that a change made while it is read counts as a change.
        std::optional<FileStamp> stamp = FileStamp::Of(path);
        std::unique_ptr<Image> image = Open(path, client, stop);
        if (stop.stop_requested()) return;
        // A file that cannot be read is done with too: whoever waits for it reads it itself.
        std::lock_guard lock(slot->mutex);
        if (slot->generation != generation) return;
        slot->path = path;
        slot->stamp = stamp;
        slot->image = std::move(image);
    };
    std::vector<DecodeJob> jobs;
    jobs.push_back(std::move(job));
    m_pool.Want(m_client, DecodePool::kPrepared, std::move(jobs));
}

std::unique_ptr<Image> NextFile::Take(const QString& path) {
    std::unique_ptr<Image> image;
    std::optional<FileStamp> stamp;
    {
        std::lock_guard lock(m_slot->mutex);
        if (m_slot->path == path) {
            image = std::move(m_slot->image);
            stamp = m_slot->stamp;
        }
    }
    Drop();
    if (!image || !stamp || FileStamp::Of(path) != stamp) return nullptr;
    return image;
}

bool NextFile::Ready(const QString& path) const {
    std::lock_guard lock(m_slot->mutex);
    return m_slot->path == path;
}

std::unique_ptr<Image> NextFile::Open(const QString& path, QSize client, std::stop_token stop) {
    // A pipe named like an image would hold a decoding worker for ever.
    if (!WhyNotReadable(path).isEmpty()) return nullptr;
    std::unique_ptr<Image> image = Image::FromFile(path);
    if (!image || !image->LastCallOk() || image->GetFrameCount() == 0) return nullptr;
    mvImage::DrawAhead(*image, client, stop);
    return stop.stop_requested() ? nullptr : std::move(image);
}

}  // namespace nv

bool CNorvaleViewerView::NextFileReady() const {
    return m_pNextFile && !m_pNextFile->Preparing().isEmpty() && m_pNextFile->Ready(m_pNextFile->Preparing());
}

std::unique_ptr<nv::Image> CNorvaleViewerView::TakePreparedFile(const QString& path) {
    return m_pNextFile ? m_pNextFile->Take(path) : nullptr;
}

void CNorvaleViewerView::PrepareNextFile() {
    const int shown = m_files.Current();
    // The direction of the last step: back after a step back, forward otherwise.
    if (m_nPreparedFrom >= 0 && m_files.Size() > 1) {
        const int size = m_files.Size();
        if (shown == (m_nPreparedFrom + size - 1) % size && shown != (m_nPreparedFrom + 1) % size)
            m_nStepDirection = -1;
        else if (shown == (m_nPreparedFrom + 1) % size) m_nStepDirection = 1;
    }
    m_nPreparedFrom = shown;
    if (!m_pNextFile) m_pNextFile = std::make_shared<nv::NextFile>();
    delete findChild<QObject*>(nv::kAfterFrameName, Qt::FindDirectChildrenOnly);
    if (!IsReady() || !m_files.HasCurrent() || m_files.Size() < 2) {
        m_pNextFile->Drop();
        return;
    }
    const int size = m_files.Size();
    const QString next = m_files.Files()[(shown + m_nStepDirection + size) % size];
    // The next file is shown fitted, with no scroll bar: the whole of the view.
    const qreal ratio = Ratio();
    const QSize area(qRound(width() * ratio), qRound(height() * ratio));
    // A preparation asked for before stays asked for; one for another file or another size
    // of the view is dropped now.
    if (next != m_pNextFile->Preparing() || area != m_pNextFile->Area()) m_pNextFile->Drop();
    // Reading the next file while the picture just drawn is on its way to the screen would
    // take the cores that way needs (two, on many machines).
    new nv::AfterFrame(
        this, m_bSurfaceFresh,
        [this, next, area, shown = m_files.CurrentFile()] {
            if (IsReady() && m_files.CurrentFile() == shown) m_pNextFile->Prepare(next, area);
        },
        nv::kAfterFrameName);
}
