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

// A new file beside a target, filled by the caller and then put in the target's place in one
// step. It is ours alone from the start: created exclusively, never through a link, readable
// by nobody else until it takes over the target's permissions. Removed again unless it took
// the target's place.
class ReplacementFile {
public:
    // Named after the target with `suffix` appended. Whatever has that name (a file, a link,
    // a fifo, a device, an empty folder) is removed first, neither followed nor opened.
    static std::unique_ptr<ReplacementFile> Beside(const QString& target, const QString& suffix);
    // Under a name of its own that nothing has yet; starts with `mode` less the umask, which
    // a target it replaces overrides with its own.
    static std::unique_ptr<ReplacementFile> Unique(const QString& target, mode_t mode);
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    const UniqueFd& fd() const { return m_file; }

    // Flushes the new file and, if it is still the file that was created under its name,
    // renames it over the target and flushes the folder. The new file takes over what the
    // target carries (permission bits and, where the process may, owner, group, extended
    // attributes and ACLs). With `loaded`, the target must be that very file, unchanged:
    // else, or when the target may not be written by this user (or by anyone), nothing
    // is replaced. Without it the target may also be missing, and a link in its place is
    // replaced, not followed. True when the target now holds the new content.
    bool Replace(const std::optional<FileStamp>& loaded);

private:
    ReplacementFile(UniqueFd folder, UniqueFd file, QString targetPath, QByteArray name);
    bool IsStillOurs() const;

    UniqueFd m_folder;
    UniqueFd m_file;
    QString m_targetPath;  // for messages
    QByteArray m_target;   // its name in m_folder
    QByteArray m_name;
    bool m_replaced = false;
};

// Where a write-back may leave its files: the base folder under the user's cache folder.
QString WorkBaseFolder();

}  // namespace nv
