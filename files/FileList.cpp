#include "FileList.h"

#include "FileNames.h"

#include <QFile>
#include <QThreadPool>

#include <dirent.h>
#include <sys/stat.h>
#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace nv {

namespace {

bool HasTiffExtension(const QString& full) {
    // The extension follows the last dot of the whole path, so a name without a dot in a
    // folder called x.tif does not count.
    const QString extension = full.mid(full.lastIndexOf(QLatin1Char('.')) + 1).toLower();
    return extension == QLatin1String("tif") || extension == QLatin1String("tiff");
}

// Follows links, as opening the entry would; an entry that cannot be examined is no folder.
bool IsFolder(int folder, const dirent& entry) {
    if (entry.d_type == DT_DIR) return true;
    if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) return false;
    struct stat st {};
    return ::fstatat(folder, entry.d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
}

QThreadPool& ListingPool() {
    // Its own pool: a listing never waits behind other work, and the pool waits for a listing
    // still running when the program ends.
    static QThreadPool pool;
    return pool;
}

// The walk's order: names without regard to letter case, then with it.
bool NameOrder(QStringView left, QStringView right) {
    const int folded = left.compare(right, Qt::CaseInsensitive);
    return folded != 0 ? folded < 0 : left.compare(right, Qt::CaseSensitive) < 0;
}

QStringView NameOf(const QString& path) { return QStringView(path).mid(path.lastIndexOf(QLatin1Char('/')) + 1); }

}  // namespace

QStringList ListTiffFiles(const QString& folder) {
    const QString base = folder.isEmpty() ? QStringLiteral("/") : folder;
    // The raw listing: names as bytes, so that one that does not survive as text is seen
    // and left out instead of being listed as the name of another file.
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(QFile::encodeName(base).constData()), ::closedir);
    if (!dir) return {};
    QStringList files;
    while (const dirent* entry = ::readdir(dir.get())) {
        const QByteArray raw(entry->d_name);
        if (raw == "." || raw == "..") continue;
        const std::optional<QString> name = PathFromBytes(raw);
        if (!name) continue;
        const QString full = folder + QLatin1Char('/') + *name;
        if (!HasTiffExtension(full) || IsFolder(::dirfd(dir.get()), *entry)) continue;
        files.append(full);
    }
    std::sort(files.begin(), files.end(),
              [](const QString& a, const QString& b) { return NameOrder(NameOf(a), NameOf(b)); });
    return files;
}

// Handed from the worker that lists to the thread that shows.
struct FileList::Listing {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    QStringList files;
    QString shown;
};

FileList FileList::ForFile(const QString& path, Lister lister) {
    if (path.isEmpty()) return {{}, -1};
    const QString folder = path.left(path.lastIndexOf(QLatin1Char('/')));
    // The shown file is known before the listing: it will be listed when it is a TIFF file
    // by its name and not a folder, which its own name tells at once.
    struct stat st {};
    const bool listed =
        HasTiffExtension(path) && ::stat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISDIR(st.st_mode);
    FileList list(listed ? QStringList{path} : QStringList{}, listed ? 0 : -1);
    auto listing = std::make_shared<Listing>();
    listing->shown = path;
    list.m_pListing = listing;
    ListingPool().start([listing, folder, lister = std::move(lister)] {
        QStringList files = lister(folder);
        const std::lock_guard lock(listing->mutex);
        listing->files = std::move(files);
        listing->finished = true;
        listing->done.notify_all();
    });
    return list;
}

void FileList::Settle() const {
    if (!m_pListing) return;
    const std::shared_ptr<Listing> listing = std::move(m_pListing);
    const bool wasListed = HasCurrent();
    std::unique_lock lock(listing->mutex);
    listing->done.wait(lock, [&] { return listing->finished; });
    // Copies of a list share the listing: each takes its own copy of the names.
    m_arrFiles = listing->files;
    m_nCurrentFile = int(m_arrFiles.indexOf(listing->shown));
    // Known to be listed when it was opened, it is listed, whatever became of it on disk
    // before the worker came to it (deleted meanwhile, say): its place is the walk's.
    if (m_nCurrentFile < 0 && wasListed) {
        const auto at =
            std::lower_bound(m_arrFiles.begin(), m_arrFiles.end(), listing->shown,
                             [](const QString& a, const QString& b) { return NameOrder(NameOf(a), NameOf(b)); });
        m_nCurrentFile = int(at - m_arrFiles.begin());
        m_arrFiles.insert(m_nCurrentFile, listing->shown);
    }
}

bool FileList::IsListed() const {
    if (!m_pListing) return true;
    {
        const std::lock_guard lock(m_pListing->mutex);
        if (!m_pListing->finished) return false;
    }
    Settle();
    return true;
}

const QStringList& FileList::Files() const {
    Settle();
    return m_arrFiles;
}

int FileList::Current() const {
    Settle();
    return m_nCurrentFile;
}

int FileList::Target(Step step) const {
    Settle();
    switch (step) {
    case Step::First: return 0;
    case Step::Previous: return m_nCurrentFile - 1;
    case Step::Next: return m_nCurrentFile + 1;
    case Step::Last: return Size() - 1;
    }
    return m_nCurrentFile;
}

bool FileList::MoveTo(int index) {
    if (IsEmpty()) return false;
    // Any index at or past the end, however large, wraps to the first entry.
    if (index >= Size()) m_nCurrentFile = 0;
    else if (index < 0) m_nCurrentFile = Size() - 1;
    else m_nCurrentFile = index;
    return true;
}

int FileList::RemoveCurrent() {
    Settle();
    if (!HasCurrent()) return -1;
    const int removed = m_nCurrentFile;
    m_arrFiles.removeAt(removed);
    m_nCurrentFile = removed - 1;
    return removed;
}

}  // namespace nv
