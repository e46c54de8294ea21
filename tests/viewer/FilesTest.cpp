#include "FileList.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <climits>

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
    EXPECT_EQ(nv::ListTiffFiles(folder), QStringList({folder + "/.tif", folder + "/a.TIF", folder + "/b.Tiff",
                                                      folder + "/C.tif", folder + "/c.tif"}));
    // A name without a dot takes its "extension" from the folder's name, and does not count.
    EXPECT_TRUE(nv::ListTiffFiles(folder + "/x.tif").isEmpty());
    EXPECT_TRUE(nv::ListTiffFiles(folder + "/missing").isEmpty());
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
