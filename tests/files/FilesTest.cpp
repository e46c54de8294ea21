#include "FileList.h"
#include "FileNames.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <climits>
#include <future>

namespace {

void Touch(const QString& path, const QByteArray& content = "x") {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// Creates a file by the bytes of its name, which Qt could not name.
void TouchBytes(const QString& folder, const QByteArray& name) {
    const QByteArray path = QFile::encodeName(folder) + '/' + name;
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path.constData();
    ::close(fd);
}

// Names that are not UTF-8: each reads as text with U+FFFD in it, which names another file.
const QByteArray kUnfaithful[] = {
    "x\xff.tif",             // a byte UTF-8 never uses
    "\xc3(.tif",             // a lead byte without its continuation
    "\x80.tif",              // a continuation without its lead
    "\xc0\xaf.tif",          // an overlong slash
    "\xed\xa0\x80.tif",      // a surrogate half
    "\xf4\x90\x80\x80.tif",  // past the last code point
};

TEST(ListTiffFiles, TakesTiffExtensionsInAnyCaseInNameOrder) {
    QTemporaryDir dir;
    for (const char* name : {"b.Tiff", "a.TIF", ".tif", "C.tif", "c.tif", "c.tif.bak", "d.tifx", "notes.txt", "noext"})
        Touch(dir.filePath(QLatin1String(name)));
    QDir(dir.path()).mkdir(QStringLiteral("e.tif"));
    QDir(dir.path()).mkdir(QStringLiteral("x.tif"));
    Touch(dir.filePath(QStringLiteral("x.tif/noext")));

    const QString folder = dir.path();
    EXPECT_EQ(nv::ListTiffFiles(folder), QStringList({folder + "/.tif", folder + "/a.TIF", folder + "/b.Tiff",
                                                      folder + "/C.tif", folder + "/c.tif"}));
    // A name without a dot takes its "extension" from the folder's name, and does not count.
    EXPECT_TRUE(nv::ListTiffFiles(folder + "/x.tif").isEmpty());
    EXPECT_TRUE(nv::ListTiffFiles(folder + "/missing").isEmpty());
}

TEST(ListTiffFiles, ListsOnlyNamesThatSurviveAsText) {
    QTemporaryDir dir;
    for (const QByteArray& name : kUnfaithful) TouchBytes(dir.path(), name);
    // Real files whose names are the text a bad name reads as: each is listed once, as itself.
    TouchBytes(dir.path(), "x\xef\xbf\xbd.tif");
    TouchBytes(dir.path(), "\xc3\xa9.tif");  // é, valid UTF-8
    const QString folder = dir.path();
    EXPECT_EQ(nv::ListTiffFiles(folder),
              QStringList({folder + QStringLiteral("/x\uFFFD.tif"), folder + QStringLiteral("/\u00E9.tif")}));
    for (const QByteArray& name : kUnfaithful) {
        SCOPED_TRACE(name.toHex().constData());
        EXPECT_FALSE(nv::NameRoundTrips(name));
        EXPECT_FALSE(nv::PathFromBytes(name));
    }
    // A name typed or chosen as text that some other entry also reads as.
    EXPECT_TRUE(nv::HasLookalike(folder + QStringLiteral("/x\uFFFD.tif")));
    EXPECT_FALSE(nv::HasLookalike(folder + QStringLiteral("/\u00E9.tif")));
}

TEST(FileList, ShowsTheFileBeforeTheFolderIsListed) {
    QTemporaryDir dir;
    for (const char* name : {"a.tif", "b.tif", "c.tif", "d.png"}) Touch(dir.filePath(QLatin1String(name)));
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    const auto slowLister = [released](const QString& folder) {
        released.wait();
        return nv::ListTiffFiles(folder);
    };
    const QString b = dir.filePath(QStringLiteral("b.tif"));
    const nv::FileList list = nv::FileList::ForFile(b, slowLister);
    // Known at once, with the folder still unlisted.
    EXPECT_FALSE(list.IsListed());
    EXPECT_TRUE(list.HasCurrent());
    EXPECT_EQ(list.CurrentFile(), b);
    const nv::FileList other = nv::FileList::ForFile(dir.filePath(QStringLiteral("d.png")), slowLister);
    EXPECT_FALSE(other.HasCurrent());
    release.set_value();
    // The rest waits for the listing and finds the order and the cursor the walk gives.
    EXPECT_EQ(list.Size(), 3);
    EXPECT_EQ(list.Current(), 1);
    EXPECT_TRUE(list.IsListed());
    EXPECT_EQ(other.Size(), 3);
    EXPECT_EQ(other.Current(), -1);
}

TEST(FileList, StepsWrapAroundTheListAndKeepTheCursorOnAnEmptyOne) {
    using Step = nv::FileList::Step;
    const QStringList three{"/f/a.tif", "/f/b.tif", "/f/c.tif"};
    struct Case {
        QStringList files;
        int current;
        Step step;
        bool moved;
        int after;
    } const cases[] = {
        {three, 1, Step::Next, true, 2},
        {three, 2, Step::Next, true, 0},      // past the last: the first
        {three, 0, Step::Previous, true, 2},  // before the first: the last
        {three, 1, Step::First, true, 0},
        {three, 0, Step::Last, true, 2},
        // The shown file is not in the list: Next shows the first, Previous the last.
        {three, -1, Step::Next, true, 0},
        {three, -1, Step::Previous, true, 2},
        {{"/f/only.tif"}, 0, Step::Next, true, 0},
        {{"/f/only.tif"}, 0, Step::Previous, true, 0},
        {{}, -1, Step::Last, false, -1},
        {{}, 0, Step::Next, false, 0},
    };
    for (const Case& c : cases) {
        nv::FileList list(c.files, c.current);
        SCOPED_TRACE(testing::Message() << c.files.size() << " files, at " << c.current << ", step " << int(c.step));
        EXPECT_EQ(list.MoveTo(list.Target(c.step)), c.moved);
        EXPECT_EQ(list.Current(), c.after);
        EXPECT_EQ(list.HasCurrent(), c.moved);
    }
    // Any index at or beyond the end wraps to the first entry, however large.
    nv::FileList list(three, 0);
    list.MoveTo(INT_MAX);
    EXPECT_EQ(list.CurrentFile(), "/f/a.tif");
    list.MoveTo(INT_MIN);
    EXPECT_EQ(list.CurrentFile(), "/f/c.tif");
}

TEST(FileList, RemovingTheCurrentEntryLeavesTheNextOneToShow) {
    const QStringList three{"/f/a.tif", "/f/b.tif", "/f/c.tif"};
    struct Case {
        QStringList files;
        int current;
        int removed;
        QStringList left;
        QString shownNext;  // after a move to the removed index
    } const cases[] = {
        {three, 0, 0, {"/f/b.tif", "/f/c.tif"}, "/f/b.tif"},
        {three, 1, 1, {"/f/a.tif", "/f/c.tif"}, "/f/c.tif"},
        {three, 2, 2, {"/f/a.tif", "/f/b.tif"}, "/f/a.tif"},  // the last: wraps to the first
        {{"/f/only.tif"}, 0, 0, {}, ""},
        {three, -1, -1, three, "/f/c.tif"},  // nothing is shown: nothing is removed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.current);
        nv::FileList list(c.files, c.current);
        EXPECT_EQ(list.RemoveCurrent(), c.removed);
        EXPECT_EQ(list.Files(), c.left);
        EXPECT_FALSE(list.HasCurrent() && c.removed >= 0 && list.Current() == c.removed);
        list.MoveTo(c.removed);
        EXPECT_EQ(list.CurrentFile(), c.shownNext);
    }
}

TEST(FileList, ForFilePutsTheCursorOnThePathOnlyWhenListed) {
    QTemporaryDir dir;
    for (const char* name : {"a.tif", "b.tif", "c.png"}) Touch(dir.filePath(QLatin1String(name)));
    const nv::FileList listed = nv::FileList::ForFile(dir.filePath(QStringLiteral("b.tif")));
    EXPECT_EQ(listed.Size(), 2);
    EXPECT_EQ(listed.Current(), 1);
    EXPECT_EQ(nv::FileList::ForFile(dir.filePath(QStringLiteral("c.png"))).Current(), -1);
    // Letter case counts: the cursor never designates another file than the one opened.
    EXPECT_EQ(nv::FileList::ForFile(dir.filePath(QStringLiteral("B.tif"))).Current(), -1);
    EXPECT_EQ(nv::FileList::ForFile({}), nv::FileList({}, -1));
}

}  // namespace
