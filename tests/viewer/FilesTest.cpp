#include "FileList.h"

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

}  // namespace
