// What a write-back does to the files around the one it rewrites: entries planted under
// the new file's name, a file another program changed meanwhile, what the file carries
// besides its pixels, and targets it may not replace.

#include "FakeWindow.h"
#include "FileReplace.h"
#include "Fixtures.h"
#include "TiffReader.h"
#include "WriteBack.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <cstdint>
#include <functional>

namespace {

// The marker keeps a file that can't be opened apart from an empty one. Links are followed, so a
// link reads as its target.
QByteArray Read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

// Returns a bool instead of asserting, so that it can be part of a plant condition in the case
// tables.
bool Write(const QString& path, const QByteArray& content) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

QByteArray Bytes(const QString& path) { return QFile::encodeName(path); }

// Uses lstat, so a planted link gives its own inode and type, not those of the file it leads to.
struct stat Status(const QString& path) {
    struct stat st {};
    ::lstat(Bytes(path).constData(), &st);
    return st;
}

// Lets a test run code inside a write-back, at the point where the new file is written but has not
// yet taken the original's place.
class Hook : public nv::WriteBackHooks {
public:
    explicit Hook(std::function<void()> f) : m_f(std::move(f)) {}
    void BeforeReplace() override { m_f(); }

private:
    std::function<void()> m_f;
};

// doc.tif of three pages, loaded into an engine, its second page turned right.
class WriteBackFiles : public ::testing::Test {
protected:
    // Declared first and so destroyed last: the folder goes only after the engine that loaded a
    // file from it.
    QTemporaryDir m_dir;
    QString m_file;
    // Declared before m_image, so the window outlives the engine that was given its address.
    nvtest::FakeWindow m_window{100, 100};
    std::unique_ptr<mvImage> m_image;
    // Describes m_file as it was just before m_image loaded it; the two are renewed together in
    // LoadAndTurn.
    std::optional<nv::FileStamp> m_stamp;

    void SetUp() override {
        m_file = m_dir.filePath(QStringLiteral("doc.tif"));
        ASSERT_TRUE(nvtest::WriteTiff(m_file, {{60, 40}, {30, 50}, {20, 20}}));
        LoadAndTurn();
    }
    // The stamp is taken before the load, so a change between the two leaves an old stamp and is
    // noticed, not taken for the loaded version. A test must call this again after each write-back
    // that went through, as the engine has then let go of the file and the stamp is out of date.
    void LoadAndTurn() {
        m_stamp = nv::FileStamp::Of(m_file);
        ASSERT_TRUE(m_stamp);
        m_image = std::make_unique<mvImage>(&m_window);
        ASSERT_TRUE(m_image->Load(m_file));
        m_image->SelectPage(1);
        m_image->RotateRight();
    }
    bool WriteBack(nv::WriteBackHooks* hooks = nullptr) {
        return nv::WriteRotationsBack(*m_image, m_file, *m_stamp, hooks);
    }
    QString Path(const char* name) const { return m_dir.filePath(QLatin1String(name)); }
    // System and Hidden bring in fifos, links that lead nowhere and names with a leading dot, so
    // leftovers of those kinds show too. QDir sorts by name by default, which lets two listings be
    // compared directly.
    QStringList Entries() const {
        return QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden);
    }

    // The second page was written 30 wide and 50 high, so one turn to the right makes it 50 by 30.
    // The type comes from lstat, so a link in the file's place would fail.
    void ExpectTurned() {
        EXPECT_TRUE(S_ISREG(Status(m_file).st_mode));
        const auto reader = nv::TiffReader::Open(m_file);
        ASSERT_TRUE(reader);
        ASSERT_EQ(reader->PageCount(), 3);
        EXPECT_EQ(reader->Info(1).width, 50);
        EXPECT_EQ(reader->Info(1).height, 30);
    }
};

TEST_F(WriteBackFiles, WhatOthersPutBesideTheFileIsLeftAlone) {
    // Another program's temporary file under a common name, and entries planted by someone
    // who may write into the folder, under that name and under names like the viewer's own.
    const QString victim = Path("victim.txt");
    const QString tmp = m_file + QStringLiteral(".tmp");
    const QString ours = Path(".doc.tif.AbCdEfGh1234.tmp");
    const QString notThere = Path("created-through-link.txt");
    const struct {
        const char* name;
        QString planted;
        std::function<bool()> plant;
    } cases[] = {
        {"another program's file", tmp, [&] { return Write(tmp, "being written by another program"); }},
        {"link to a file", tmp, [&] { return QFile::link(victim, tmp); }},
        {"link to nothing", tmp, [&] { return QFile::link(notThere, tmp); }},
        {"fifo", tmp, [&] { return ::mkfifo(Bytes(tmp).constData(), 0666) == 0; }},
        {"folder with a file", tmp, [&] { return QDir().mkdir(tmp) && Write(tmp + QStringLiteral("/keep"), "k"); }},
        {"hard link under a name like ours", ours,
         [&] { return ::link(Bytes(victim).constData(), Bytes(ours).constData()) == 0; }},
        {"link under a name like ours", ours, [&] { return QFile::link(victim, ours); }},
    };
    // Each entry is tried with both ways of making the new file, since only a named one could
    // collide with what is planted.
    for (const auto naming : {nv::ReplacementFile::Naming::Unnamed, nv::ReplacementFile::Naming::Named}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (naming == nv::ReplacementFile::Naming::Named ? ", named" : ""));
            // Written anew for each case, so damage done in one case doesn't show up in the next.
            ASSERT_TRUE(Write(victim, "precious"));
            ASSERT_TRUE(c.plant());
            const QStringList before = Entries();
            // The inode is kept to tell an untouched entry from one that was removed and made
            // again under the same name.
            const struct stat planted = Status(c.planted);
            // Called directly because the fixture's WriteBack doesn't pass a naming.
            ASSERT_TRUE(nv::WriteRotationsBack(*m_image, m_file, *m_stamp, nullptr, nullptr, naming));
            ExpectTurned();
            EXPECT_EQ(Read(victim), QByteArray("precious"));
            EXPECT_EQ(Entries(), before);
            EXPECT_EQ(Status(c.planted).st_ino, planted.st_ino);
            // The planted folder needs removeRecursively, the other kinds QFile::remove. Both are
            // tried on both names and their results ignored, as a case plants only one entry.
            for (const QString& entry : {tmp, ours}) {
                QDir(entry).removeRecursively();
                QFile::remove(entry);
            }
            // Without a fresh file the next case would turn the 50 by 30 page back to 30 by 50,
            // and ExpectTurned would fail.
            ASSERT_TRUE(nvtest::WriteTiff(m_file, {{60, 40}, {30, 50}, {20, 20}}));
            LoadAndTurn();
        }
    }
}

TEST_F(WriteBackFiles, AFileChangedSinceItWasReadKeepsTheOtherVersion) {
    const struct {
        const char* name;
        std::function<void(const QString&)> change;
    } cases[] = {
        {"appended to",
         [](const QString& file) {
             QFile f(file);
             ASSERT_TRUE(f.open(QIODevice::Append));
             f.write("more");
         }},
        {"rewritten in place, same size",
         [](const QString& file) {
             const struct stat st = Status(file);
             QFile f(file);
             ASSERT_TRUE(f.open(QIODevice::ReadWrite));
             f.seek(st.st_size - 1);
             f.write("x");
             // Closed first, because a buffered byte written out later would set the modification
             // time again.
             f.close();
             // Two seconds are added so that the time surely differs; a write soon after the first
             // one could otherwise get the same time from a coarse clock. The size stays as it
             // was.
             const timespec later[2] = {st.st_atim, {st.st_mtim.tv_sec + 2, st.st_mtim.tv_nsec}};
             ASSERT_EQ(::utimensat(AT_FDCWD, Bytes(file).constData(), later, 0), 0);
         }},
        {"replaced by another file",
         [](const QString& file) {
             // The same bytes and times under a new inode, as a program that saves by renaming.
             const QString other = file + QStringLiteral(".other");
             const struct stat st = Status(file);
             ASSERT_TRUE(Write(other, Read(file)));
             // With bytes, size and modification time the same, the new inode is what gives the
             // replacement away.
             const timespec same[2] = {st.st_atim, st.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, Bytes(other).constData(), same, 0), 0);
             // The rename also takes away the ".other" name, so the folder holds only doc.tif
             // again.
             ASSERT_EQ(::rename(Bytes(other).constData(), Bytes(file).constData()), 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray otherVersion;
        // The change happens inside the write-back, after the stamp and the load, so a check made
        // only at the start would miss it.
        Hook hook([&] {
            c.change(m_file);
            // Read after the change, since this version and not the loaded one must survive.
            otherVersion = Read(m_file);
        });
        EXPECT_FALSE(WriteBack(&hook));
        EXPECT_EQ(Read(m_file), otherVersion);
        // The new file must be gone after the refusal, under whatever name it had.
        EXPECT_EQ(Entries(), QStringList({QStringLiteral("doc.tif")}));
        // The turn is still the viewer's, for a later Save.
        EXPECT_TRUE(m_image->IsReady());
        EXPECT_FALSE(m_image->IsUnrotated());
        // The next case needs an unchanged file and a stamp that matches it.
        ASSERT_TRUE(nvtest::WriteTiff(m_file, {{60, 40}, {30, 50}, {20, 20}}));
        LoadAndTurn();
    }
}

TEST_F(WriteBackFiles, TheNewFileKeepsWhatTheOriginalCarries) {
    const QByteArray file = Bytes(m_file);
    ASSERT_EQ(::chmod(file.constData(), 0640), 0);
    // Not each file system takes user attributes. The result is kept, so the check below is made
    // only where the attribute was set; 9 is the length of the value.
    const bool xattrs = ::setxattr(file.constData(), "user.xdg.tags", "scan,2024", 9, 0) == 0;
    // A POSIX ACL granting user 65534 read access: version 2, then (tag, permissions, id)
    // for the owner, that user, the owning group, the mask and others.
    const struct {
        // Two 16-bit fields and one 32-bit field give 8 bytes without padding, so the array can be
        // copied as it lies in memory: 4 bytes of version and 5 entries of 8 make 44. Owner 6,
        // mask 4 and others 0 agree with mode 0640, so setting the ACL leaves the mode as it is.
        uint16_t tag, perm;
        uint32_t id;
    } acl[] = {{0x01, 6, ~0u}, {0x02, 4, 65534}, {0x04, 4, ~0u}, {0x10, 4, ~0u}, {0x20, 0, ~0u}};
    // The length is passed because the value contains zero bytes, at which a plain C string would
    // end.
    QByteArray aclValue("\x02\0\0\0", 4);
    aclValue.append(reinterpret_cast<const char*>(acl), sizeof acl);
    const bool acls =
        ::setxattr(file.constData(), "system.posix_acl_access", aclValue.constData(), aclValue.size(), 0) == 0;
    // Only root may give a file to another user, so ownership is set and checked only then.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(file.constData(), 65534, 65534), 0);
    }
    // Loaded again because the stamp from SetUp was taken before the mode, attributes and owner
    // were changed.
    LoadAndTurn();

    // Nobody else could open the new file while it was being written: it had no name, or one
    // only its owner could open.
    QStringList namedBeforeReplace;
    // Stays 0 unless the hook finds exactly one entry besides doc.tif, so a missing or extra entry
    // can't pass for the expected mode.
    mode_t modeBeforeReplace = 0;
    Hook hook([&] {
        namedBeforeReplace = Entries();
        namedBeforeReplace.removeOne(QStringLiteral("doc.tif"));
        if (namedBeforeReplace.size() == 1)
            modeBeforeReplace = Status(m_dir.filePath(namedBeforeReplace.first())).st_mode & 07777;
    });
    // Named, so that the new file has an entry whose mode the hook can read; an unnamed one would
    // not appear in the folder.
    ASSERT_TRUE(nv::WriteRotationsBack(*m_image, m_file, *m_stamp, &hook, nullptr, nv::ReplacementFile::Naming::Named));
    ExpectTurned();
    ASSERT_EQ(namedBeforeReplace.size(), 1);
    // Still 0600 here although the original has 0640: the wider permissions may come only after
    // the hook has run.
    EXPECT_EQ(modeBeforeReplace, 0600u);
    const struct stat st = Status(m_file);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // A missing attribute, or one longer than the buffer, makes getxattr fail and gives an empty
    // array, which matches neither expected value.
    const auto attribute = [&file](const char* name) {
        char value[256];
        const ssize_t size = ::getxattr(file.constData(), name, value, sizeof value);
        return size < 0 ? QByteArray() : QByteArray(value, int(size));
    };
    if (xattrs) {
        EXPECT_EQ(attribute("user.xdg.tags"), QByteArray("scan,2024"));
    }
    if (acls) {
        EXPECT_EQ(attribute("system.posix_acl_access"), aclValue);
    }
    if (root) {
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
    }
    // The checks above have run where they could; the skip makes a partial run visible instead of
    // letting it count as a full pass.
    if (!xattrs || !acls || !root)
        GTEST_SKIP() << "only partly checked: xattrs " << xattrs << ", ACLs " << acls << ", root " << root;
}

TEST(ReplacementFile, LeavesTheTargetAloneWhenItMayNotTakeItsPlace) {
    QTemporaryDir dir;
    const QString readOnly = dir.filePath(QStringLiteral("ro.tif"));
    ASSERT_TRUE(Write(readOnly, "old"));
    // Taken while the file was still writable and used only for the vanished file, where it stands
    // for a version that was loaded and is no longer there. The read-only case takes its own stamp
    // after the permissions change, so an outdated stamp can't be the reason for its refusal.
    const auto stamp = nv::FileStamp::Of(readOnly);
    ASSERT_TRUE(QFile::setPermissions(readOnly, QFile::ReadOwner));
    const QString gone = dir.filePath(QStringLiteral("gone.tif"));
    const struct {
        const char* name;
        QString target;
        // Without a stamp there is no loaded version to compare with, so the refusal must come
        // from the target itself.
        std::optional<nv::FileStamp> loaded;
    } cases[] = {
        {"read-only file", readOnly, nv::FileStamp::Of(readOnly)},
        {"read-only file, no stamp", readOnly, std::nullopt},
        {"vanished file", gone, stamp},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Creating the new file must succeed even for these targets; the refusal is expected only
        // from Replace.
        auto replacement = nv::ReplacementFile::Create(c.target);
        ASSERT_TRUE(replacement);
        ASSERT_EQ(::write(replacement->fd().get(), "new", 3), 3);
        EXPECT_FALSE(replacement->Replace(c.loaded));
        // Destroyed before the listing, as the new file must be gone with its object. The listing
        // also shows that gone.tif was not created.
        replacement.reset();
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({QStringLiteral("ro.tif")}));
    }
    EXPECT_EQ(Read(readOnly), QByteArray("old"));
}

TEST(ReplacementFile, ACopyReplacesALinkAtTheTargetInsteadOfWritingThroughIt) {
    QTemporaryDir dir;
    const QString victim = dir.filePath(QStringLiteral("victim.txt"));
    const QString target = dir.filePath(QStringLiteral("copy.tif"));
    ASSERT_TRUE(Write(victim, "precious"));
    ASSERT_TRUE(QFile::link(victim, target));
    auto copy = nv::ReplacementFile::Create(target);
    ASSERT_TRUE(copy);
    ASSERT_EQ(::write(copy->fd().get(), "copy", 4), 4);
    // No stamp is passed because a copy has no loaded version of its target to protect.
    ASSERT_TRUE(copy->Replace(std::nullopt));
    copy.reset();
    EXPECT_EQ(Read(victim), QByteArray("precious"));
    // The status is that of the entry itself, so a regular file here means the link is gone.
    // Reading the target alone could not tell, as it would follow the link.
    EXPECT_TRUE(S_ISREG(Status(target).st_mode));
    EXPECT_EQ(Read(target), QByteArray("copy"));
    // Just victim.txt and copy.tif: the new file has left no second name behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

}  // namespace
