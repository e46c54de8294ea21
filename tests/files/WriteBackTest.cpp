// What a write-back leaves on disk when it cannot finish: a write that fails part way (the
// disk is full), a process killed between the finished new file and its taking the
// original's place, a folder the viewer may not write into, and a failure or a kill at each
// system call the write-back makes. Each runs in a process of its own (writeback_child), as
// a real viewer would.

#include "FakeWindow.h"
#include "FileReplace.h"
#include "Fixtures.h"
#include "PageWriteBack.h"
#include "TiffReader.h"
#include "WriteBack.h"
#include "WriteBackChild.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

namespace {

QByteArray Digest(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256)
                                          : QByteArray();
}

QStringList WorkFolders(const QString& base) {
    return QDir(base).entryList({QStringLiteral("OstrelTiff*")}, QDir::Dirs);
}

class WriteBackFailure : public ::testing::Test {
protected:
    QTemporaryDir m_dir;
    QString m_file;
    QByteArray m_originalBytes;
    QByteArray m_original;

    void SetUp() override {
        m_file = m_dir.filePath(QStringLiteral("doc.tif"));
        ASSERT_TRUE(nvtest::WriteTiff(m_file, {{60, 40}, {30, 50}, {20, 20}}));
        m_original = Digest(m_file);
        QFile file(m_file);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        m_originalBytes = file.readAll();
    }

    // Runs a write-back of m_file with its second page turned in a process of its own,
    // under the condition mode names, behind `tracer` (a program and its arguments) if
    // given; the process's exit code, or -1 when it was killed.
    int WriteBackInChild(const QString& mode, const QString& cacheFolder = {}, QStringList tracer = {}) {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (!cacheFolder.isEmpty()) environment.insert(QStringLiteral("XDG_CACHE_HOME"), cacheFolder);
        // LeakSanitizer's check at exit needs ptrace, which a traced child cannot have: it
        // would end a write-back that failed with exit code 1, read here as one that went through.
        if (!tracer.isEmpty()) {
            const QString asan = environment.value(QStringLiteral("ASAN_OPTIONS"));
            environment.insert(QStringLiteral("ASAN_OPTIONS"), asan.isEmpty()
                                                                   ? QStringLiteral("detect_leaks=0")
                                                                   : asan + QStringLiteral(":detect_leaks=0"));
        }
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        tracer << QStringLiteral(NORVALE_WRITEBACK_CHILD) << mode << m_file;
        child.start(tracer.takeFirst(), tracer);
        if (!child.waitForFinished(60000)) return -2;
        return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    }

    QStringList Entries() const {
        return QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden);
    }

    void ExpectOriginalAndNothingElse() {
        EXPECT_EQ(Digest(m_file), m_original);
        EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({QStringLiteral("doc.tif")}));
        EXPECT_TRUE(WorkFolders(nv::WorkBaseFolder()).isEmpty());
    }

    // A write-back in this process, of the second page turned right, that must go through
    // and leave nothing of an earlier one behind; the width of the second page after it.
    int NextWriteBack(nv::ReplacementFile::Naming naming = nv::ReplacementFile::Naming::Unnamed) {
        nvtest::FakeWindow window(100, 100);
        mvImage image(&window);
        const auto stamp = nv::FileStamp::Of(m_file);
        if (!stamp || !image.Load(m_file)) return 0;
        image.SelectPage(1);
        image.RotateRight();
        EXPECT_TRUE(nv::WriteRotationsBack(image, m_file, *stamp, nullptr, nullptr, naming));
        EXPECT_FALSE(image.IsReady());
        EXPECT_EQ(Entries(), QStringList({QStringLiteral("doc.tif")}));
        EXPECT_TRUE(WorkFolders(nv::WorkBaseFolder()).isEmpty());
        const auto reader = nv::TiffReader::Open(m_file);
        if (!reader || reader->PageCount() != 3) return 0;
        return reader->Info(1).width;
    }

    bool RestoreOriginal() {
        QFile file(m_file);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
               file.write(m_originalBytes) == m_originalBytes.size();
    }
};

TEST_F(WriteBackFailure, FullDiskKeepsTheOriginal) {
    EXPECT_EQ(WriteBackInChild("full-disk"), 0);
    ExpectOriginalAndNothingElse();
}

TEST_F(WriteBackFailure, KilledBeforeTheReplaceKeepsTheOriginalAndTheNextWriteClearsUp) {
    for (const char* mode : {"killed", "killed-named"}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(WriteBackInChild(QLatin1String(mode)), -1);
        EXPECT_EQ(Digest(m_file), m_original);
        EXPECT_EQ(NextWriteBack(nv::ReplacementFile::Naming::Named), 50);
        ASSERT_TRUE(RestoreOriginal());
    }
}

// Two viewers turning the same page of the same file and saving it, again and again: one
// wins each time and the other is refused with its turn kept, so the file is whole at every
// moment and holds exactly as many turns as write-backs went through.
TEST_F(WriteBackFailure, TwoProcessesSavingTheSameFileTakeTurns) {
    constexpr int kRounds = 100;
    for (const char* mode : {"race", "race-named"}) {
        SCOPED_TRACE(mode);
        std::vector<std::unique_ptr<QProcess>> children;
        for (int i = 0; i < 2; ++i) {
            auto child = std::make_unique<QProcess>();
            child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child->start(QStringLiteral(NORVALE_WRITEBACK_CHILD),
                         {QLatin1String(mode), m_file, QString::number(kRounds)});
            ASSERT_TRUE(child->waitForStarted());
            children.push_back(std::move(child));
        }
        int looks = 0;
        QTemporaryDir snapshots;
        const QString snapshot = snapshots.filePath(QStringLiteral("seen.tif"));
        while (children[0]->state() != QProcess::NotRunning || children[1]->state() != QProcess::NotRunning) {
            // Whoever reads the file meanwhile (through one open, as a reader that keeps it
            // open would) finds all its pages, each turned or not.
            QFile::remove(snapshot);
            ASSERT_TRUE(QFile::copy(m_file, snapshot));
            const auto reader = nv::TiffReader::Open(snapshot);
            ASSERT_TRUE(reader);
            ASSERT_EQ(reader->PageCount(), 3);
            const QSize second(reader->Info(1).width, reader->Info(1).height);
            ASSERT_TRUE(second == QSize(30, 50) || second == QSize(50, 30)) << second.width() << "x" << second.height();
            ++looks;
            for (auto& child : children) child->waitForFinished(5);
        }
        int wins = 0;
        for (auto& child : children) {
            ASSERT_EQ(child->exitStatus(), QProcess::NormalExit);
            ASSERT_EQ(child->exitCode(), 0);
            wins += child->readAllStandardOutput().trimmed().toInt();
        }
        EXPECT_GE(wins, kRounds);
        const auto reader = nv::TiffReader::Open(m_file);
        ASSERT_TRUE(reader);
        ASSERT_EQ(reader->PageCount(), 3);
        EXPECT_EQ(reader->Info(1).width, wins % 2 ? 50 : 30) << wins << " write-backs went through";
        EXPECT_EQ(Entries(), QStringList({QStringLiteral("doc.tif")}));
        EXPECT_TRUE(WorkFolders(nv::WorkBaseFolder()).isEmpty());
        std::printf("%s: %d of %d write-backs went through, the file read %d times meanwhile\n", mode, wins,
                    2 * kRounds, looks);
        ASSERT_TRUE(RestoreOriginal());
    }
}

// In a container or chroot without /proc, the write-back reaches its files all the same.
TEST_F(WriteBackFailure, WritesWithoutProc) {
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    const QStringList hideProc = {
        unshare,
        QStringLiteral("--mount"),
        QStringLiteral("--"),
        QStringLiteral("sh"),
        QStringLiteral("-c"),
        QStringLiteral("mount -t tmpfs none /proc && test ! -e /proc/self && exec \"$0\" \"$@\"")};
    if (unshare.isEmpty() ||
        QProcess::execute(hideProc.first(), hideProc.mid(1) + QStringList{QStringLiteral("true")}) != 0)
        GTEST_SKIP() << "no mount namespace to hide /proc in";
    for (const char* mode : {"plain", "plain-named"}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(WriteBackInChild(QLatin1String(mode), {}, hideProc), 1);
        const auto reader = nv::TiffReader::Open(m_file);
        ASSERT_TRUE(reader);
        ASSERT_EQ(reader->PageCount(), 3);
        EXPECT_EQ(reader->Info(1).width, 50);
        EXPECT_EQ(Entries(), QStringList({QStringLiteral("doc.tif")}));
        ASSERT_TRUE(RestoreOriginal());
    }
}

// A last page whose next-link is cut short is one libtiff still reads but the viewer does not
// show: turning the first page keeps it, copied as it is.
TEST_F(WriteBackFailure, APageLibtiffReadsButTheViewerDoesNotShowIsKept) {
    ASSERT_TRUE(nvtest::WriteTiff(m_file, {{60, 40}, {30, 50}}));
    // The last directory moves to the very end of the file (its values stay where they are),
    // so that cutting the file's last two bytes cuts its next-link short.
    QFile file(m_file);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    ASSERT_TRUE(bytes.startsWith("II*"));
    const auto u16 = [&bytes](qsizetype at) { return qFromLittleEndian<quint16>(bytes.constData() + at); };
    const auto u32 = [&bytes](qsizetype at) { return qFromLittleEndian<quint32>(bytes.constData() + at); };
    const qsizetype first = u32(4);
    const qsizetype firstLink = first + 2 + 12 * qsizetype(u16(first));
    const qsizetype last = u32(firstLink);
    ASSERT_NE(last, 0);
    ASSERT_EQ(u32(last + 2 + 12 * qsizetype(u16(last))), 0u);
    const qsizetype moved = bytes.size() + (bytes.size() & 1);
    bytes.resize(moved);
    bytes += bytes.mid(last, 2 + 12 * qsizetype(u16(last)) + 4);
    qToLittleEndian<quint32>(quint32(moved), bytes.data() + firstLink);
    bytes.chop(2);
    ASSERT_TRUE(file.resize(0) && file.write(bytes) == bytes.size());
    file.close();
    ASSERT_EQ(nv::LibtiffPageCount(m_file), 2);
    nvtest::FakeWindow window(100, 100);
    mvImage image(&window);
    const auto stamp = nv::FileStamp::Of(m_file);
    ASSERT_TRUE(stamp && image.Load(m_file));
    ASSERT_EQ(image.PageCount(), 1u);
    image.RotateRight();
    QString why;
    EXPECT_TRUE(nv::WriteRotationsBack(image, m_file, *stamp, nullptr, &why)) << qPrintable(why);
    EXPECT_EQ(nv::LibtiffPageCount(m_file), 2);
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
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({QStringLiteral("doc.tif")}));
    EXPECT_TRUE(WorkFolders(cache.path() + QStringLiteral("/Temp")).isEmpty());
}

// The calls of the write-back that change something on disk or can fail for want of room,
// with the error each is given.
const struct {
    const char* calls;
    const char* error;
} kInjections[] = {
    {"write,pwrite64,writev,pwritev", "ENOSPC"},
    {"fsync,fdatasync", "EIO"},
    {"openat,mkdir,mkdirat", "ENOSPC"},
    {"rename,renameat,renameat2,link,linkat", "EIO"},
    {"unlink,unlinkat,rmdir", "EIO"},
    {"ftruncate,fchmod,fchown,fsetxattr,flock", "EIO"},
};

// The calls among `calls` that the child's main thread makes while its write-back runs,
// each by its number as strace's --inject counts it (the n-th call of that name in the
// thread); empty when the log cannot be read. The log must trace pipe, pipe2 and close too:
// writes into a pipe are left out, for the write-back writes none and under the sanitizers
// they are the runtime's own probes of memory (a pipe written to see whether an address can
// be read), which abort the process on an error they do not expect.
std::map<QString, std::vector<int>> WriteBackCalls(const QString& log, const QStringList& calls) {
    std::map<QString, std::vector<int>> numbers;
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly)) return numbers;
    const QRegularExpression line(QStringLiteral(R"(^(\d+) +(?:<\.\.\. )?(\w+)(\(| resumed>))"));
    const QRegularExpression firstFd(QStringLiteral(R"(^\d+ +\w+\((\d+))"));
    const QRegularExpression pipeEnds(QStringLiteral(R"(\[(\d+), (\d+)\])"));
    const QByteArray begins = QByteArray(nvtest::kWriteBackBegins).trimmed();
    const QByteArray ends = QByteArray(nvtest::kWriteBackEnds).trimmed();
    QString mainThread;
    std::map<QString, int> seen;
    std::set<int> pipes;  // write ends of the pipes open in the main thread
    bool during = false;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QString text = QString::fromUtf8(raw);
        const auto match = line.match(text);
        if (!match.hasMatch()) continue;
        if (mainThread.isEmpty()) mainThread = match.captured(1);
        if (match.captured(1) != mainThread) continue;
        if (during && raw.contains(ends)) break;
        const QString call = match.captured(2);
        if (call.startsWith(QLatin1String("pipe"))) {
            if (const auto fds = pipeEnds.match(text); fds.hasMatch()) pipes.insert(fds.captured(2).toInt());
            continue;
        }
        if (match.captured(3) != QLatin1String("(")) continue;  // the rest of a call already counted
        const int fd = firstFd.match(text).captured(1).toInt();
        if (call == QLatin1String("close")) pipes.erase(fd);
        if (calls.contains(call)) {
            const int n = ++seen[call];
            if (during && !(call == QLatin1String("write") && pipes.count(fd))) numbers[call].push_back(n);
        }
        if (raw.contains(begins)) during = true;
    }
    return numbers;
}

TEST_F(WriteBackFailure, EveryCallFailingOrKilledLeavesTheFileWholeAndTheNextWriteClearsUp) {
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    // Only the calls traced stop the child, which keeps each run short.
    const QStringList fast = {QStringLiteral("-f"), QStringLiteral("--seccomp-bpf"), QStringLiteral("-qq")};
    // strace 6.1 injects no signal into a call that its seccomp filter stops: a kill is
    // traced the slow way.
    const QStringList slow = {QStringLiteral("-f"), QStringLiteral("-qq")};
    if (strace.isEmpty() ||
        QProcess::execute(
            strace, fast + QStringList{QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("true")}) != 0)
        GTEST_SKIP() << "strace is missing or may not trace here";

    // The file as a write-back that goes through leaves it.
    ASSERT_EQ(WriteBackInChild("plain"), 1);
    const QByteArray turned = Digest(m_file);
    ASSERT_TRUE(RestoreOriginal());

    QStringList all;
    for (const auto& injection : kInjections) all += QString::fromLatin1(injection.calls).split(QLatin1Char(','));
    const QString log = m_dir.filePath(QStringLiteral("calls.log"));
    const QStringList traceAll =
        QStringList{strace} + fast +
        QStringList{QStringLiteral("-e"), QStringLiteral("signal=none"),
                    QStringLiteral("-e"), QStringLiteral("trace=pipe,pipe2,close,") + all.join(QLatin1Char(',')),
                    QStringLiteral("-o"), log};
    ASSERT_EQ(WriteBackInChild("plain", {}, traceAll), 1);
    const auto numbers = WriteBackCalls(log, all);
    QFile::remove(log);
    ASSERT_TRUE(RestoreOriginal());
    ASSERT_FALSE(numbers.empty());

    // Killed between the rename and the folder's flush (the write-back's last fsync): the
    // file is the new one, whole, and nothing else is left.
    const auto fsyncs = numbers.find(QStringLiteral("fsync"));
    ASSERT_NE(fsyncs, numbers.end());
    {
        SCOPED_TRACE("killed before the folder's flush");
        EXPECT_EQ(WriteBackInChild(
                      "plain", {},
                      QStringList{strace} + slow +
                          QStringList{QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-e"),
                                      QStringLiteral("trace=fsync"),
                                      QStringLiteral("--inject=fsync:signal=KILL:when=%1").arg(fsyncs->second.back())}),
                  -1);
        EXPECT_EQ(Digest(m_file), turned);
        EXPECT_EQ(Entries(), QStringList({QStringLiteral("doc.tif")}));
        EXPECT_EQ(NextWriteBack(), 30);
        ASSERT_TRUE(RestoreOriginal());
    }

    int cases = 0;
    for (const auto& injection : kInjections) {
        for (const QString& call : QString::fromLatin1(injection.calls).split(QLatin1Char(','))) {
            const auto made = numbers.find(call);
            if (made == numbers.end()) continue;
            for (const int n : made->second) {
                for (const QString& what :
                     {QStringLiteral("error=") + QLatin1String(injection.error), QStringLiteral("signal=KILL")}) {
                    const QString inject = QStringLiteral("%1:%2:when=%3").arg(call, what).arg(n);
                    SCOPED_TRACE(inject.toStdString());
                    ++cases;
                    const bool kill = what.startsWith(QLatin1String("signal"));
                    const int result = WriteBackInChild(
                        "plain", {},
                        QStringList{strace} + (kill ? slow : fast) +
                            QStringList{QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-e"),
                                        QStringLiteral("trace=") + call, QStringLiteral("--inject=") + inject});
                    // Whole, either way, and the engine's state says which.
                    const QByteArray now = Digest(m_file);
                    EXPECT_TRUE(now == m_original || now == turned);
                    if (result == 0) {
                        EXPECT_EQ(now, m_original);
                    } else if (result == 1) {
                        EXPECT_EQ(now, turned);
                    } else {
                        EXPECT_EQ(result, -1) << "the engine's state does not match the file";
                    }
                    if (kill) {
                        EXPECT_EQ(result, -1) << "not killed";
                    }
                    // The next write-back turns the page once more from what is on disk.
                    EXPECT_EQ(NextWriteBack(), now == m_original ? 50 : 30);
                    ASSERT_TRUE(RestoreOriginal());
                    if (HasFailure()) return;
                }
            }
        }
    }
    std::printf("%d injected failures and kills\n", cases);
    EXPECT_GT(cases, 20);
}

}  // namespace
