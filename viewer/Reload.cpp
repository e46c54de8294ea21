// Reading the shown file again when another program changed it.

#include "Reload.h"

#include "CNorvaleViewerView.h"
#include "Preload.h"
#include "RegularFile.h"

#include <QFileInfo>

#include <cstdlib>

namespace nv {

ChangeWatch::ChangeWatch(std::function<void()> changed, QObject* parent)
    : QObject(parent), m_changed(std::move(changed)), m_watcher(this) {
    m_quiet.setSingleShot(true);
    m_quiet.setInterval(kQuietMs);
    connect(&m_quiet, &QTimer::timeout, this, [this] {
        const int waits = m_waits;
        m_changed();
        // Told again, or done with it.
        if (m_waits == waits) m_waits = 0;
    });
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &ChangeWatch::OnChange);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &ChangeWatch::OnChange);
}

void ChangeWatch::Watch(const QString& path) {
    if (path == m_path) {
        // A file replaced under its name drops out of the watch; it is taken up again.
        if (!m_watcher.files().contains(path) && QFileInfo::exists(path)) m_watcher.addPath(path);
        return;
    }
    m_quiet.stop();
    m_waits = 0;
    if (!m_watcher.files().isEmpty()) m_watcher.removePaths(m_watcher.files());
    if (!m_watcher.directories().isEmpty()) m_watcher.removePaths(m_watcher.directories());
    m_path = path;
    if (path.isEmpty()) return;
    m_watcher.addPath(path);
    m_watcher.addPath(QFileInfo(path).absolutePath());
}

void ChangeWatch::Again() {
    ++m_waits;
    m_quiet.start(kAgainMs);
}

void ChangeWatch::OnChange() {
    Watch(m_path);
    m_quiet.start(kQuietMs);
}

}  // namespace nv

void CNorvaleViewerView::WatchShownFile() {
    if (!m_pChangeWatch) m_pChangeWatch = new nv::ChangeWatch([this] { ReloadIfChanged(); }, this);
    m_pChangeWatch->Watch(m_files.HasCurrent() ? m_files.CurrentFile() : QString());
}

bool CNorvaleViewerView::ReloadIfChanged() {
    // Only the file the engine holds is read again; one the write-back replaced and let go
    // of is loaded by whoever let it go, and our own writes are never taken for a change.
    if (IsBusy() || !m_pImage || !m_pImage->GdiImage() || !m_files.HasCurrent()) return false;
    const QString path = m_files.CurrentFile();
    if (m_pImage->Path() != path) return false;
    const std::optional<nv::FileStamp> now = nv::FileStamp::Of(path);
    // A file moved away or deleted leaves nothing to read: what was read stays shown.
    if (!now || (m_loadedStamp && *now == *m_loadedStamp)) return false;
    // The new version is opened and its first page's tiles decoded in the background first:
    // the old picture stays until the new one can be drawn whole. A page small enough to be
    // decoded on the spot is ready at once; a large one (16 million pixels and more) takes
    // most of a second on a busy machine, and is waited for two seconds at most.
    constexpr int kMostWaits = 2000 / nv::ChangeWatch::kAgainMs;
    if (!m_pNextFile) m_pNextFile = std::make_shared<nv::NextFile>();
    if (m_pChangeWatch->Waits() == 0) {
        mvRect client;
        GetClientRect(&client);
        m_pNextFile->Prepare(path, QSize(client.right, client.bottom));
    }
    if (!m_pNextFile->Ready(path) && m_pChangeWatch->Waits() < kMostWaits && nv::DecodePool::Shared().Available()) {
        m_pChangeWatch->Again();
        return false;
    }
    // A pipe put in the file's place would hold the window: what was read stays shown.
    if (!nv::WhyNotReadable(path).isEmpty()) return false;
    const int page = m_pImage->CurrentPage();
    const int mode = m_pImage->ViewMode();
    const bool custom = m_pImage->CustomZoom();
    const double zoom = m_pImage->ZoomPercent();
    m_loadedStamp = nv::FileStamp::Of(path);
    // Null when the file changed again meanwhile: then it is read as it is now.
    if (std::unique_ptr<nv::Image> prepared = TakePreparedFile(path)) m_pImage->Load(std::move(prepared), path);
    else m_pImage->Load(path);
    if (!IsReady()) {
        Dialogs().ShowMessage(window(), QStringLiteral("Could not load the image file."), {}, QMessageBox::Warning);
        emit ShownChanged();
        return true;
    }
    if (page > 0 && page < int(m_pImage->PageCount())) m_pImage->SelectPage(page);
    if (mode == 0) m_pImage->ActualSize();
    else m_pImage->FitToWindow();
    if (custom) {
        // The zoom steps taken from the mode's own zoom, taken again from the new one.
        const int steps = qRound((zoom - m_pImage->ZoomPercent()) / 10.0);
        for (int i = 0; i < std::abs(steps) && i < 50; ++i) {
            if (steps > 0) m_pImage->ZoomIn();
            else m_pImage->ZoomOut();
        }
    }
    UpdateTitle();
    PrepareNextFile();
    return true;
}
