/*
 * Checks which folder the open dialog starts in for pairs of shown and last opened file. The
 * folders are real ones in a temporary directory, because the answer depends on what exists on
 * disk.
 */
#include "StartFolder.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(OpenDialogFolder, ShownFileThenLastFileThenHome) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    // Only the two folders are made. Neither a.tif nor b.tif is ever written, so a folder must
    // count by its own existence, not by its file's.
    QDir(root.path()).mkpath(QStringLiteral("shown"));
    QDir(root.path()).mkpath(QStringLiteral("last"));
    const QString shown = root.filePath(QStringLiteral("shown/a.tif"));
    const QString last = root.filePath(QStringLiteral("last/b.tif"));
    const QString gone = root.filePath(QStringLiteral("gone/c.tif"));
    const struct {
        const char* state;
        QString shownFile;
        QString lastFile;
        QString folder;
    } cases[] = {
        {"a file shown", shown, last, root.filePath(QStringLiteral("shown"))},
        {"nothing shown", {}, last, root.filePath(QStringLiteral("last"))},
        {"the shown file's folder is gone", gone, last, root.filePath(QStringLiteral("last"))},
        {"nothing shown, nothing opened before", {}, {}, QDir::homePath()},
        {"the last file's folder is gone", {}, gone, QDir::homePath()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OpenDialogFolder(c.shownFile, c.lastFile).toStdString(), c.folder.toStdString()) << c.state;
}

}  // namespace
