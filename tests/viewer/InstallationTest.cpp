/*
 * Checks two answers about a viewer binary: whether anyone but root could replace it, and which
 * desktop entry belongs to it. The first is mostly asked of a made-up file tree, handed over as a
 * stat function, so that owners and modes can be chosen without being root. The second works on
 * real files in a temporary prefix, and its last part also changes PATH for the whole process.
 */
#include "Installation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

struct Attributes {
    uid_t owner;
    mode_t mode;
};

// Owner 0, and 0755 gives write permission to the owner alone. The failing modes below add one bit
// to it: 0775 the group's 0020, 0757 everyone's 0002.
constexpr Attributes kRootDir{0, S_IFDIR | 0755};
constexpr Attributes kRootFile{0, S_IFREG | 0755};

TEST(OnlyRootCanReplace, EveryFolderUpToTheRootCounts) {
    using Tree = std::map<std::string, Attributes>;
    const Tree installed = {
        {"/", kRootDir}, {"/usr", kRootDir}, {"/usr/bin", kRootDir}, {"/usr/bin/norvale-viewer", kRootFile}};
    // Copies the good tree and changes one path, so a case built this way differs from the
    // accepted one in a single entry.
    const auto with = [&installed](const std::string& path, Attributes attributes) {
        Tree tree = installed;
        tree[path] = attributes;
        return tree;
    };
    const struct {
        const char* place;
        Tree tree;
        const char* path;
        bool trusted;
    } cases[] = {
        {"installed by a package", installed, "/usr/bin/norvale-viewer", true},
        {"binary owned by a user", with("/usr/bin/norvale-viewer", {1000, S_IFREG | 0755}), "/usr/bin/norvale-viewer",
         false},
        {"binary writable by its group", with("/usr/bin/norvale-viewer", {0, S_IFREG | 0775}),
         "/usr/bin/norvale-viewer", false},
        {"binary writable by all", with("/usr/bin/norvale-viewer", {0, S_IFREG | 0757}), "/usr/bin/norvale-viewer",
         false},
        {"folder owned by a user", with("/usr/bin", {1000, S_IFDIR | 0755}), "/usr/bin/norvale-viewer", false},
        {"world-writable folder, sticky or not", with("/usr", {0, S_IFDIR | 01777}), "/usr/bin/norvale-viewer", false},
        {"group-writable root folder", with("/", {0, S_IFDIR | 0775}), "/usr/bin/norvale-viewer", false},
        {"a link on the way", with("/usr/bin", {0, S_IFLNK | 0777}), "/usr/bin/norvale-viewer", false},
        {"a folder that cannot be read", installed, "/usr/lib/norvale-viewer", false},
        {"relative path", installed, "usr/bin/norvale-viewer", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.place);
        // Answers from the case's map. A path that is not in it fails like a failed stat, as
        // /usr/lib and the file below it do in the case of the unreadable folder.
        const auto statOf = [&c](const QByteArray& path, struct stat& attributes) {
            const auto found = c.tree.find(path.toStdString());
            if (found == c.tree.end()) return false;
            // The map gives only owner and mode; the other fields are cleared so that no leftovers
            // of the caller's buffer are read.
            attributes = {};
            attributes.st_uid = found->second.owner;
            attributes.st_mode = found->second.mode;
            return true;
        };
        EXPECT_EQ(OnlyRootCanReplace(QString::fromUtf8(c.path), statOf), c.trusted);
    }
}

TEST(OnlyRootCanReplace, ABinaryInATemporaryFolderIsNotTrusted) {
    // The build trees and homes that root could be started from: never root's alone here.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Without a stat function the real file system is asked. The file is never created, so the
    // answer must be no for a missing binary too.
    EXPECT_FALSE(OnlyRootCanReplace(folder.filePath(QStringLiteral("norvale-viewer"))));
    EXPECT_FALSE(OnlyRootCanReplace(QDir::tempPath()));
}

// ASSERT_TRUE leaves only this helper: after a failed open the calling test goes on and meets its
// own expectations.
void WriteEntry(const QString& path, const QByteArray& exec) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[Desktop Entry]\nType=Application\nName=Norvale Viewer\nExec=" + exec + " %f\n");
}

TEST(InstalledDesktopEntry, OnlyTheEntryBesideTheBinaryThatNamesIt) {
    // A prefix with the binary in bin/ and its entry in share/applications.
    QTemporaryDir prefix;
    ASSERT_TRUE(prefix.isValid());
    const QString binary = prefix.filePath(QStringLiteral("bin/norvale-viewer"));
    const QString other = prefix.filePath(QStringLiteral("bin/other-viewer"));
    QDir().mkpath(prefix.filePath(QStringLiteral("bin")));
    // QFile::copy carries the permissions over, so both copies are executable, as a search of PATH
    // requires.
    ASSERT_TRUE(QFile::copy(QCoreApplication::applicationFilePath(), binary));
    ASSERT_TRUE(QFile::copy(QCoreApplication::applicationFilePath(), other));
    const QString share = prefix.filePath(QStringLiteral("share"));
    const QString entry = share + QStringLiteral("/applications/norvale-viewer.desktop");
    const QString id = QStringLiteral("norvale-viewer.desktop");

    const struct {
        // The label for the trace. The entry's path is the outer variable of the same name, which
        // the loop uses.
        const char* entry;
        QByteArray exec;  // none: no entry
        QStringList dataDirs;
        bool installed;
    } cases[] = {
        {"absolute Exec", binary.toUtf8(), {QStringLiteral("/nowhere"), share}, true},
        {"quoted Exec", "\"" + binary.toUtf8() + "\"", {share + QLatin1Char('/')}, true},
        {"Exec of another binary", other.toUtf8(), {share}, false},
        {"share not among the data folders", binary.toUtf8(), {QStringLiteral("/usr/share")}, false},
        {"no entry", {}, {share}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        // Clears away the entry of the case before; the last case writes none and would otherwise
        // find it.
        QFile::remove(entry);
        if (!c.exec.isEmpty()) WriteEntry(entry, c.exec);
        EXPECT_EQ(InstalledDesktopEntry(binary, id, c.dataDirs), c.installed ? entry : QString());
    }

    SCOPED_TRACE("a bare name found in PATH");
    WriteEntry(entry, "norvale-viewer");
    // The environment belongs to the whole process, so PATH is put back at the end. The checks in
    // between are EXPECT, which lets a failure still reach that line.
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(prefix.filePath(QStringLiteral("bin"))));
    EXPECT_EQ(InstalledDesktopEntry(binary, id, {share}), entry);
    qputenv("PATH", "/nowhere");
    EXPECT_EQ(InstalledDesktopEntry(binary, id, {share}), QString());
    qputenv("PATH", path);
}

}  // namespace
