// What a write-back leaves on disk when it cannot finish: a write that fails part way (the
// disk is full), a process killed between the finished new file and its taking the
// original's place, and a folder the viewer may not write into. Each runs in a process of
// its own (writeback_child), as a real viewer would.

#include "FakeWindow.h"
#include "FileReplace.h"
#include "TiffFixture.h"
#include "TiffReader.h"
#include "WriteBack.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>


namespace {

QByteArray Digest(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256)
                                          : QByteArray();
}

class WriteBackFailure : public ::testing::Test {
protected:
    QTemporaryDir m_dir;
    QString m_file;
    QByteArray m_original;

    void SetUp() override {
        m_file = m_dir.filePath(QStringLiteral("doc.tif"));
        ASSERT_TRUE(nvtest::WriteTiff(m_file, {{600, 400}, {300, 500}, {200, 200}}));
        m_original = Digest(m_file);
    }

    // Runs a write-back of m_file with its second page turned in a process of its own,
    // under the condition mode names; the process's exit code, or -1 when it was killed.
    int WriteBackInChild(const char* mode, const QString& cacheFolder = {}) {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (!cacheFolder.isEmpty()) environment.insert(QStringLiteral("XDG_CACHE_HOME"), cacheFolder);
        child.setProcessEnvironment(environment);
        child.start(QStringLiteral(NORVALE_WRITEBACK_CHILD), {QLatin1String(mode), m_file});
        if (!child.waitForFinished(60000)) return -2;
        return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    }

    void ExpectOriginalAndNothingElse() {
        EXPECT_EQ(Digest(m_file), m_original);
        EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files), QStringList({QStringLiteral("doc.tif")}));
        EXPECT_TRUE(QDir(nv::WorkBaseFolder()).entryList({QStringLiteral("OstrelTiff*")}, QDir::Dirs).isEmpty());
    }
};

TEST_F(WriteBackFailure, FullDiskKeepsTheOriginal) {
    EXPECT_EQ(WriteBackInChild("full-disk"), 0);
    ExpectOriginalAndNothingElse();
}

TEST_F(WriteBackFailure, KilledBeforeTheReplaceKeepsTheOriginalAndTheNextWriteClearsUp) {
    ASSERT_EQ(WriteBackInChild("killed"), -1);
    EXPECT_EQ(Digest(m_file), m_original);

    // The next write-back goes through and leaves nothing of the killed one behind.
    nvtest::FakeWindow window(100, 100);
    mvImage image(&window);
    ASSERT_TRUE(image.Load(m_file));
    image.RotateLeft();
    ASSERT_TRUE(nv::WriteRotationsBack(image, m_file));
    EXPECT_FALSE(image.IsReady());
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files), QStringList({QStringLiteral("doc.tif")}));
    EXPECT_TRUE(QDir(nv::WorkBaseFolder()).entryList({QStringLiteral("OstrelTiff*")}, QDir::Dirs).isEmpty());
    const auto reader = nv::TiffReader::Open(m_file);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->Info(0).width, 400);
    EXPECT_EQ(reader->Info(1).width, 300);
}

TEST_F(WriteBackFailure, ReadOnlyFolderKeepsTheOriginal) {
    // Root writes anywhere: the child gives up root for an ordinary user first.
    QTemporaryDir cache;
    QFile::setPermissions(cache.path(), QFile::Permissions(0x7777));
    QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup |
                                            QFile::ReadOther | QFile::ExeOther);
    QFile::setPermissions(m_file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::WriteOther);
    // The ordinary user must reach the file through the test's private folders.
    for (QDir up(m_dir.path()); up.cdUp() && !up.isRoot();)
        QFile::setPermissions(up.path(), QFile::permissions(up.path()) | QFile::ExeOther);
    const int result = WriteBackInChild("ordinary-user", cache.path());
    QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Digest(m_file), m_original);
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files), QStringList({QStringLiteral("doc.tif")}));
    EXPECT_TRUE(QDir(cache.path() + QStringLiteral("/Temp")).entryList({QStringLiteral("OstrelTiff*")}, QDir::Dirs).isEmpty());
}

}  // namespace
