#pragma once

#include "UniqueFd.h"

#include <QByteArray>
#include <QString>

#include <sys/stat.h>

#include <memory>
#include <optional>

namespace nv {

// Which file a path led to and how it was: taken before a file is read and compared before
// it is replaced, so that a version another program wrote meanwhile is never overwritten.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};

    // Follows links; nothing when the file cannot be examined.
    static std::optional<FileStamp> Of(const QString& path);
    static FileStamp Of(const struct stat& st);
    bool operator==(const FileStamp& other) const;
};

// A new file for a target, filled by the caller and then put in the target's place in one
// step. It is ours alone from the start: unnamed until it takes the target's place, where the
// file system can link an unnamed file; else created exclusively under a name of its own that
// nobody can guess (".NAME.<random>.tmp"), never through a link, readable by nobody else. It
// is removed again unless it took the target's place; the same names left by a write-back
// that was killed (files of this user that no process holds) go when the next one starts.
// Nothing else in the folder is ever removed.
class ReplacementFile {
public:
    enum class Naming {
        Unnamed,  // unnamed while it is written, where the file system allows it
        Named,    // under its unique name from the start
    };
    // Null and `why`, in plain words, when no file can be made in the target's folder.
    static std::unique_ptr<ReplacementFile> Create(const QString& target, QString* why = nullptr,
                                                   Naming naming = Naming::Unnamed);
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    const UniqueFd& fd() const { return m_file; }

    // Flushes the new file and puts it in place of the target, then flushes the folder. The
    // new file takes over what the target carries (permission bits and, where the process
    // may, owner, group, extended attributes and ACLs); in place of no target it gets the
    // permissions of any new file there. With `loaded`, the target must be that very file,
    // unchanged: else, or when the target may not be written by this user (or by anyone),
    // nothing is replaced. Two processes replacing the same target take turns: the second
    // finds the file changed. Without `loaded` the target may also be missing, and a link in
    // its place is replaced, not followed. True when the target now holds the new content;
    // otherwise `why` says in plain words what stopped it.
    bool Replace(const std::optional<FileStamp>& loaded, QString* why = nullptr);

private:
    ReplacementFile(UniqueFd folder, UniqueFd file, QString targetPath, QByteArray name, mode_t newFileMode);
    bool IsStillOurs() const;

    UniqueFd m_folder;
    UniqueFd m_file;
    QString m_targetPath;  // for messages
    QByteArray m_target;   // its name in m_folder
    QByteArray m_name;     // ours in m_folder; empty while the file has none
    mode_t m_newFileMode;  // what a new file in the folder gets
    bool m_replaced = false;
};

// Where a write-back may leave its files: the base folder under the user's cache folder.
QString WorkBaseFolder();

}  // namespace nv
