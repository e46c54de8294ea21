#pragma once

#include <QString>
#include <QStringList>

namespace nv {

// Full paths of the TIFF files of folder: every entry that is not a directory and whose
// path ends in a "tif" or "tiff" extension in any letter case. The folder's entries come
// in name order, without regard to letter case first and then with it, so that stepping
// through a folder is the same on every file system.
QStringList ListTiffFiles(const QString& folder);

// The TIFF files of the shown file's folder and the cursor on the one shown. The cursor
// only ever designates the file that was loaded last, or lies outside the list when that
// file is not in it; only a move turns an index outside the list into one inside.
class FileList {
public:
    // Empty, with the cursor at 0, as a new view has it.
    FileList() = default;
    FileList(QStringList files, int current) : m_arrFiles(std::move(files)), m_nCurrentFile(current) {}
    // The folder of path listed, the cursor on path (-1 when it is not listed).
    static FileList ForFile(const QString& path);

    const QStringList& Files() const { return m_arrFiles; }
    int Size() const { return int(m_arrFiles.size()); }
    bool IsEmpty() const { return m_arrFiles.isEmpty(); }
    int Current() const { return m_nCurrentFile; }
    bool HasCurrent() const { return m_nCurrentFile >= 0 && m_nCurrentFile < Size(); }
    // The entry under the cursor; empty when the cursor lies outside the list.
    QString CurrentFile() const { return HasCurrent() ? m_arrFiles[m_nCurrentFile] : QString(); }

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

    bool operator==(const FileList&) const = default;

private:
    QStringList m_arrFiles;
    int m_nCurrentFile = 0;
};

}  // namespace nv
