#include "FileList.h"
#include "FileReplace.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

void Touch(const QString& path, const QByteArray& content = "x") {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

TEST(ListTiffFiles, TakesTiffExtensionsInAnyCaseInNameOrder) {
    QTemporaryDir dir;
    for (const char* name : {"b.Tiff", "a.TIF", ".tif", "C.tif", "c.tif", "c.tif.bak", "d.tifx", "notes.txt", "noext"})
        Touch(dir.filePath(QLatin1String(name)));
    QDir(dir.path()).mkdir(QStringLiteral("e.tif"));
    QDir(dir.path()).mkdir(QStringLiteral("x.tif"));
    Touch(dir.filePath(QStringLiteral("x.tif/noext")));

    const QString folder = dir.path();
    EXPECT_EQ(nv::ListTiffFiles(folder),
              QStringList({folder + "/.tif", folder + "/a.TIF", folder + "/b.Tiff", folder + "/C.tif", folder + "/c.tif"}));
    // A name without a dot takes its "extension" from the folder's name, and does not count.
    EXPECT_TRUE(nv::ListTiffFiles(folder + "/x.tif").isEmpty());
    EXPECT_TRUE(nv::ListTiffFiles(folder + "/missing").isEmpty());
}

TEST(ReplaceFile, TakesThePlaceOfTheTargetWithItsPermissions) {
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("a.tif"));
    const QString replacement = target + QStringLiteral(".tmp");
    Touch(target, "old");
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    Touch(replacement, "new");

    ASSERT_TRUE(nv::ReplaceFile(replacement, target));
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("new"));
    const QFile::Permissions bits = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                    QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther |
                                    QFile::ExeOther;
    EXPECT_EQ(QFile::permissions(target) & bits, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    EXPECT_FALSE(QFile::exists(replacement));
}

TEST(ReplaceFile, LeavesTheTargetAloneWhenItCannotTakeItsPlace) {
    QTemporaryDir dir;
    const QString readOnly = dir.filePath(QStringLiteral("ro.tif"));
    Touch(readOnly, "old");
    QFile::setPermissions(readOnly, QFile::ReadOwner);
    const struct {
        const char* name;
        QString target;
    } cases[] = {{"read-only file", readOnly}, {"vanished file", dir.filePath(QStringLiteral("gone.tif"))}};
    for (const auto& c : cases) {
        const QString replacement = c.target + QStringLiteral(".tmp");
        Touch(replacement, "new");
        EXPECT_FALSE(nv::ReplaceFile(replacement, c.target)) << c.name;
        EXPECT_FALSE(QFile::exists(replacement)) << c.name;
    }
    QFile file(readOnly);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("old"));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("gone.tif"))));
}

}  // namespace
