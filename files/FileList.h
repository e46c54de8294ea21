#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace nv {

// Full paths of the TIFF files of folder: every entry that is not a directory and whose
// path ends in a "tif" or "tiff" extension in any letter case. The folder's entries come
// in name order, without regard to letter case first and then with it, so that stepping
// through a folder is the same on every file system. A name that does not survive as text
// (bytes that are not UTF-8) is left out: by its text the viewer would reach another file.
QStringList ListTiffFiles(const QString& folder);

// The TIFF files of the shown file's folder and the cursor on the one shown. The cursor
// only ever designates the file that was loaded last, or lies outside the list when that
// file is not in it; only a move turns an index outside the list into one inside.
//
// A folder of a hundred thousand files takes seconds to list; the shown file does not wait
// for that. ForFile lists the folder on a worker and knows at once whether the shown file
// will be in the list. The cursor's file answers at once; everything that needs the rest of
// the list (its size, a step, a removal) waits for the listing.
class FileList {
public:
    using Lister = std::function<QStringList(const QString& folder)>;

    // Empty, with the cursor at 0, as a new view has it.
    FileList() = default;
    FileList(QStringList files, int current) : m_arrFiles(std::move(files)), m_nCurrentFile(current) {}
    // The folder of path listed, the cursor on path (-1 when it is not listed).
    static FileList ForFile(const QString& path, Lister lister = ListTiffFiles);

    const QStringList& Files() const;
    int Size() const { return int(Files().size()); }
    bool IsEmpty() const { return Files().isEmpty(); }
    int Current() const;
    bool HasCurrent() const { return m_nCurrentFile >= 0 && m_nCurrentFile < int(m_arrFiles.size()); }
    // The entry under the cursor; empty when the cursor lies outside the list.
    QString CurrentFile() const { return HasCurrent() ? m_arrFiles[m_nCurrentFile] : QString(); }
    // The whole folder is listed (no wait for it is left).
    bool IsListed() const;

    enum class Step { First, Previous, Next, Last };
    // The index a step asks for, before wrapping.
    int Target(Step step) const;
    // Puts the cursor on index, wrapping: at or past the end to the first entry, below 0 to
    // the last. An empty list keeps the cursor where it is and answers false.
    bool MoveTo(int index);
    // Takes the entry under the cursor out and leaves the cursor just before it, so that a
    // move to the index returned shows the entry that took its place. -1, and no change,
    // when the cursor lies outside the list.
    int RemoveCurrent();

    bool operator==(const FileList& other) const { return Files() == other.Files() && Current() == other.Current(); }

private:
    struct Listing;
    // Takes in the finished listing, waiting for it if need be.
    void Settle() const;

    mutable QStringList m_arrFiles;
    mutable int m_nCurrentFile = 0;
    mutable std::shared_ptr<Listing> m_pListing;
};

}  // namespace nv
