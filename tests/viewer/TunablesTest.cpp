/*
 * Tests how the viewer gets huge pages from glibc's malloc, which takes GLIBC_TUNABLES from the
 * environment a process starts with, so that a change needs a restart. The first tests cover the
 * text of the new value, built in a caller's buffer. The next one follows the change and its
 * undoing in this process's own environment, which it puts back at the end. The last two start the
 * real executable and read from /proc what became of it.
 */
#include "Tunables.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

TEST(TunablesWithHugePages, AddsHugePagesUnlessTheValueSettlesThem) {
    // Entries are separated by colons, and a name counts only as a whole: hugetlb_x and hugetl are
    // other names, so the setting is still appended after them. An entry that has the name settles
    // the matter whatever its value, even with no value at all.
    const struct {
        const char* current;
        const char* expected;  // null: leave the environment as it is
    } cases[] = {
        {nullptr, "glibc.malloc.hugetlb=1"},
        {"", "glibc.malloc.hugetlb=1"},
        {"glibc.malloc.check=3", "glibc.malloc.check=3:glibc.malloc.hugetlb=1"},
        {"glibc.malloc.hugetlb_x=2:glibc.malloc.hugetl=1",
         "glibc.malloc.hugetlb_x=2:glibc.malloc.hugetl=1:glibc.malloc.hugetlb=1"},
        // Already there: an earlier start of the viewer, or the user's own choice.
        {"glibc.malloc.hugetlb=1", nullptr},
        {"glibc.malloc.check=3:glibc.malloc.hugetlb=0", nullptr},
        {"glibc.malloc.hugetlb=2:glibc.malloc.check=3", nullptr},
        {"glibc.malloc.hugetlb", nullptr},
    };
    for (const auto& c : cases) {
        // A null pointer cannot be made into trace text, so the unset case gets a word of its own.
        SCOPED_TRACE(c.current ? c.current : "(unset)");
        char out[256] = "untouched";
        EXPECT_EQ(nv::TunablesWithHugePages(c.current, out, sizeof out), c.expected != nullptr);
        if (c.expected) {
            EXPECT_EQ(std::string(out), c.expected);
        }
    }
}

// The terminating null counts as part of the space needed. The bare setting has 22 characters, so
// a buffer of 23 bytes is just enough and one of 22 is refused; 300 characters of the user's own
// cannot fit into 256.
TEST(TunablesWithHugePages, NothingWhenTheValueDoesNotFit) {
    const std::string longValue(300, 'x');
    char out[256];
    EXPECT_FALSE(nv::TunablesWithHugePages(longValue.c_str(), out, sizeof out));
    char exact[sizeof "glibc.malloc.hugetlb=1"];
    EXPECT_TRUE(nv::TunablesWithHugePages(nullptr, exact, sizeof exact));
    EXPECT_FALSE(nv::TunablesWithHugePages(nullptr, exact, sizeof exact - 1));
}

// Copies the value, since the pointer from getenv may not outlive the next setenv or unsetenv. An
// unset variable gives nullopt and an empty one an empty string; the restart test relies on
// telling these two apart.
std::optional<std::string> Variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

void SetVariable(const char* name, const std::optional<std::string>& value) {
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
}

TEST(HugePageRestart, SetsHugePagesOnceAndGivesTheUserTheirValueBack) {
    const std::optional<std::string> unset;
    const struct {
        std::optional<std::string> user;
        std::optional<std::string> restartWith;  // none: no restart
    } cases[] = {
        {unset, "glibc.malloc.hugetlb=1"},
        {"", "glibc.malloc.hugetlb=1"},
        {"glibc.malloc.check=3", "glibc.malloc.check=3:glibc.malloc.hugetlb=1"},
        {"glibc.malloc.hugetlb=0", unset},
    };
    // Taken before the first case changes the variable and put back after the last. The checks in
    // between are EXPECT and not ASSERT, so a failing case cannot leave the function before the
    // value is restored.
    const auto before = Variable("GLIBC_TUNABLES");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user.value_or("(unset)"));
        SetVariable("GLIBC_TUNABLES", c.user);
        // For a user value of glibc.malloc.check=3 this returns true and leaves the longer value
        // in the environment. For glibc.malloc.hugetlb=0 it returns false and the variable stays
        // as the user set it.
        EXPECT_EQ(nv::PrepareHugePageRestart(), c.restartWith.has_value());
        EXPECT_EQ(Variable("GLIBC_TUNABLES"), c.restartWith ? c.restartWith : c.user);
        // The restarted process inherits this environment: it must not restart again.
        EXPECT_FALSE(nv::PrepareHugePageRestart());
        // Must tell an unset variable from an empty one: the first case has to end unset, the
        // second with an empty string. In the last case nothing was changed, and the call must
        // leave the user's value alone.
        nv::RestoreUserTunables();
        EXPECT_EQ(Variable("GLIBC_TUNABLES"), c.user);
        // Nothing of the restart is left for a viewer that this one starts.
        EXPECT_EQ(nv::PrepareHugePageRestart(), c.restartWith.has_value());
        nv::RestoreUserTunables();
        EXPECT_EQ(Variable("GLIBC_TUNABLES"), c.user);
    }
    SetVariable("GLIBC_TUNABLES", before);
}

// Gives empty bytes when the file cannot be opened, for instance because the process is gone, so
// the polling loops below just see no module yet.
QByteArray ProcFile(qint64 pid, const char* name) {
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(Executable, RestartsWithHugePagesAndRunsTheViewer) {
    // Started by its own path and through a link in another folder, as from a PATH entry.
    QTemporaryDir links;
    ASSERT_TRUE(links.isValid());
    const QString link = links.filePath(QStringLiteral("viewer-link"));
    ASSERT_TRUE(QFile::link(QStringLiteral(NORVALE_VIEWER_EXECUTABLE), link));
    for (const QString& program : {QStringLiteral(NORVALE_VIEWER_EXECUTABLE), link}) {
        SCOPED_TRACE(program.toStdString());
        QProcess viewer;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // A value inherited from whoever runs the tests could already name the setting, and then
        // no restart would take place.
        environment.remove(QStringLiteral("GLIBC_TUNABLES"));
        viewer.setProcessEnvironment(environment);
        viewer.setProcessChannelMode(QProcess::ForwardedChannels);
        viewer.start(program, {});
        ASSERT_TRUE(viewer.waitForStarted());
        // Stays valid across the restart only because that replaces the program within the same
        // process, as exec does. All reads from /proc below depend on it.
        const qint64 pid = viewer.processId();
        // Running as the viewer: the module loaded, under the name it was started by.
        const QDeadlineTimer deadline(30000);
        // The loop also ends at the deadline or when the viewer exits, so the module is looked for
        // once more afterwards to tell success from those.
        while (!ProcFile(pid, "maps").contains("libnorvale-viewer-main.so") && !deadline.hasExpired() &&
               viewer.state() == QProcess::Running)
            QThread::msleep(20);
        EXPECT_TRUE(ProcFile(pid, "maps").contains("libnorvale-viewer-main.so"));
        // The kernel keeps at most 15 characters of the name and ends the file with a newline;
        // viewer-link has 11 and is not cut.
        EXPECT_EQ(ProcFile(pid, "comm"), QFileInfo(program).fileName().toUtf8() + '\n');
        // The environment the process image started with, before the user's value went back.
        const QList<QByteArray> variables = ProcFile(pid, "environ").split('\0');
        // The entries in environ are separated by null bytes. After the split a whole entry is
        // compared, so a longer value that merely contains the setting would not match.
        EXPECT_TRUE(variables.contains("GLIBC_TUNABLES=glibc.malloc.hugetlb=1"));
        viewer.kill();
        viewer.waitForFinished();
    }
}

TEST(Executable, StartedThroughTheLoaderRunsTheViewerWithoutRestart) {
    const QString loader = QStringLiteral("/lib64/ld-linux-x86-64.so.2");
    if (!QFileInfo(loader).isExecutable()) GTEST_SKIP() << "no loader at " << loader.toStdString();
    // A file argument: a restart through /proc/self/exe would have the loader run it as a program.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Only the path is passed on; no file is written there.
    const QString file = folder.filePath(QStringLiteral("page.tif"));
    QProcess viewer;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("GLIBC_TUNABLES"));
    viewer.setProcessEnvironment(environment);
    viewer.setProcessChannelMode(QProcess::ForwardedChannels);
    // The loader is the program started here and takes the viewer's path as its first argument, so
    // /proc/self/exe names the loader and not the viewer.
    viewer.start(loader, {QStringLiteral(NORVALE_VIEWER_EXECUTABLE), file});
    ASSERT_TRUE(viewer.waitForStarted());
    const qint64 pid = viewer.processId();
    const QDeadlineTimer deadline(30000);
    while (!ProcFile(pid, "maps").contains("libnorvale-viewer-main.so") && !deadline.hasExpired() &&
           viewer.state() == QProcess::Running)
        QThread::msleep(20);
    EXPECT_TRUE(ProcFile(pid, "maps").contains("libnorvale-viewer-main.so"));
    // An environment that could not be read would pass this as well. It says something only
    // together with the check above that the viewer's module was loaded.
    EXPECT_FALSE(ProcFile(pid, "environ").split('\0').contains("GLIBC_TUNABLES=glibc.malloc.hugetlb=1"));
    viewer.kill();
    viewer.waitForFinished();
}

}  // namespace
