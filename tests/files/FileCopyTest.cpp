// The Save As copy of the shown file: only the file shown is copied, and the target's name
// is taken over in one step, never written through.

#include "FileCopy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Gives "(none)" when the file can't be opened, so a missing target can be compared before and
// after like one with content. Opening follows a link, so for a link this reads the file it leads
// to.
QByteArray Content(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
}

// A failed ASSERT leaves only this helper; the caller goes on with the failure recorded.
void Put(const QString& path, const QByteArray& content) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(content), content.size());
}

TEST(FileCopy, CopiesOnlyTheFileShownAndReplacesWhatTheTargetNames) {
    enum class Before { Nothing, OldCopy, LinkToOther };
    enum class Meanwhile { Nothing, Replaced, Removed };
    const struct {
        const char* name;
        Before before;
        Meanwhile meanwhile;
        bool copied;
        const char* why;  // part of the reason when not copied
    } cases[] = {
        {"a new copy", Before::Nothing, Meanwhile::Nothing, true, ""},
        {"over an earlier copy", Before::OldCopy, Meanwhile::Nothing, true, ""},
        {"over a link, which is replaced", Before::LinkToOther, Meanwhile::Nothing, true, ""},
        {"of a file another program put in its place", Before::OldCopy, Meanwhile::Replaced, false, "Another program"},
        {"of a file gone", Before::Nothing, Meanwhile::Removed, false, "gone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString shown = dir.filePath(QStringLiteral("shown.tif"));
        const QString target = dir.filePath(QStringLiteral("copy.tif"));
        const QString other = dir.filePath(QStringLiteral("other.tif"));
        const QByteArray content(3 << 20, 'p');  // more than one read of the copy
        Put(shown, content);
        Put(other, "someone else's");
        if (c.before == Before::OldCopy) Put(target, "earlier copy");
        if (c.before == Before::LinkToOther) {
            ASSERT_TRUE(QFile::link(other, target));
        }
        // The stamp is taken before the case changes anything, so it describes the file as shown,
        // not what lies under that name at the time of the copy.
        const auto stamp = nv::FileStamp::Of(shown);
        ASSERT_TRUE(stamp);
        if (c.meanwhile != Meanwhile::Nothing) {
            ASSERT_TRUE(QFile::remove(shown));
        }
        // Replaced removes the shown file above and then puts another under the same name; Removed
        // stops after the removal.
        if (c.meanwhile == Meanwhile::Replaced) Put(shown, "theirs");
        // For the link case this is the content of other.tif, for a case without a target it is
        // "(none)".
        const QByteArray targetBefore = Content(target);

        QString why;
        EXPECT_EQ(nv::CopyShownFile(shown, *stamp, target, &why), c.copied) << qPrintable(why);
        EXPECT_TRUE(why.contains(QLatin1String(c.why))) << qPrintable(why);
        EXPECT_EQ(Content(target), c.copied ? content : targetBefore);
        // Reading the target follows a link, so the content check above would also pass had the
        // copy been written through it. This check and the one on other.tif rule that out.
        EXPECT_FALSE(c.copied && QFileInfo(target).isSymLink());
        EXPECT_EQ(Content(other), "someone else's");
        // Nothing is left beside the target but the files the case made.
        QStringList left{QStringLiteral("other.tif")};
        // The target is expected if it was copied or was there before. For "of a file gone"
        // neither holds and the shown file is removed, which leaves other.tif alone.
        if (c.copied || c.before != Before::Nothing) left << QStringLiteral("copy.tif");
        if (c.meanwhile != Meanwhile::Removed) left << QStringLiteral("shown.tif");
        // Sorted because the listing below comes by name: copy.tif, other.tif, shown.tif.
        left.sort();
        EXPECT_EQ(QDir(dir.path())
                      .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name),
                  left);
    }
}

TEST(FileCopy, TellsTheSameFileByWhereItLeads) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("a.tif"));
    const QString link = dir.filePath(QStringLiteral("link.tif"));
    const QString other = dir.filePath(QStringLiteral("b.tif"));
    Put(file, "a");
    // Both files hold the same byte, so comparing contents would wrongly take them for one file.
    Put(other, "a");
    ASSERT_TRUE(QFile::link(file, link));
    EXPECT_TRUE(nv::IsSameFile(file, link));
    EXPECT_TRUE(nv::IsSameFile(file, QDir(dir.path()).filePath(QStringLiteral("./a.tif"))));
    EXPECT_FALSE(nv::IsSameFile(file, other));
    EXPECT_FALSE(nv::IsSameFile(file, dir.filePath(QStringLiteral("missing.tif"))));
}

}  // namespace
