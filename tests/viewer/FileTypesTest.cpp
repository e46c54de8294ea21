/*
 * Checks how the viewer registers itself for .tif and .tiff files, in two stages. First
 * RegistrationSteps() and DesktopExec() are compared as plain values, without touching a file.
 * Then ApplyRegistration() carries out such steps on real files: the FreedesktopTest fixture
 * points the XDG variables into a temporary tree, and the tests read back the desktop entries,
 * icons and mimeapps.list found there. The variables have to be set before any step is applied, or
 * the real user's files would be changed.
 */
#include "FileTypes.h"
#include "Installation.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <map>
#include <ostream>

// GoogleTest finds PrintTo by argument-dependent lookup in the namespace of the type, so both
// overloads stand in the global one; from the unnamed namespace below they would not be found.
void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

void PrintTo(const RegistryWrite& write, std::ostream* out) {
    // Indexed by the value of the enum, so the names must stand in the order of the RegistryRoot
    // enumerators.
    static const char* const roots[] = {"HKLM", "HKCR", "HKCU"};
    *out << roots[static_cast<int>(write.root)] << '\\' << write.key.toStdString() << " [" << write.value.toStdString()
         << "] = " << write.data.toStdString();
}

namespace {

const QString kExe = QStringLiteral("/opt/Norvale Viewer/norvale-viewer");

RegistryWrite Write(RegistryRoot root, const char* key, const char* value, const QString& data) {
    return {root, QString::fromUtf8(key), QString::fromUtf8(value), data};
}

// Steps 4 to 11 of one extension, as the table lists them.
Registration ClassWrites(const QString& ext) {
    const QString icon = kExe + ",0";
    const QString command = "\"" + kExe + "\" \"%1\"";
    const auto hkcr = RegistryRoot::ClassesRoot;
    const auto hkcu = RegistryRoot::CurrentUser;
    // Each value is given twice, under ClassesRoot and then under CurrentUser's Software\Classes.
    // The order is part of the comparison.
    return {
        Write(hkcr, "Norvale.File", "", "TIFF File"),
        Write(hkcu, "Software\\Classes\\Norvale.File", "", "TIFF File"),
        Write(hkcr, "Norvale.File\\DefaultIcon", "", icon),
        Write(hkcu, "Software\\Classes\\Norvale.File\\DefaultIcon", "", icon),
        Write(hkcr, "Norvale.File\\shell\\open\\command", "", command),
        Write(hkcu, "Software\\Classes\\Norvale.File\\shell\\open\\command", "", command),
        RegistryWrite{hkcr, ext, {}, "Norvale.File"},
        RegistryWrite{hkcu, "Software\\Classes\\" + ext, {}, "Norvale.File"},
    };
}

Registration UserChoice(const QString& ext) {
    return {RegistryWrite{RegistryRoot::CurrentUser,
                          "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\" + ext + "\\UserChoice",
                          "Progid", "Norvale.File"}};
}

Registration MakeDefault(const QString& ext) { return {SetAppAsDefault{ext}, ChangeNotify{}}; }

Registration NothingMore(const QString&) { return {}; }

TEST(RegistrationSteps, FollowTheTableForEachKindOfStart) {
    const auto hklm = RegistryRoot::LocalMachine;
    const Registration capabilities = {
        Write(hklm, "SOFTWARE\\Norvale Viewer\\Capabilities", "ApplicationName", "Norvale Viewer"),
        Write(hklm, "SOFTWARE\\Norvale Viewer\\Capabilities\\FileAssociations", ".tif", "Norvale.File"),
        Write(hklm, "SOFTWARE\\Norvale Viewer\\Capabilities\\FileAssociations", ".tiff", "Norvale.File"),
        Write(hklm, "SOFTWARE\\RegisteredApplications", "Norvale Viewer", "SOFTWARE\\Norvale Viewer\\Capabilities"),
    };
    EXPECT_EQ(CapabilityWrites(), capabilities);

    // The class writes are the same for all starts; the tail differs. On 6 an elevated start makes
    // the viewer the default and notifies, a standard one adds nothing; on 5 the UserChoice value
    // is written with or without elevation.
    const struct {
        const char* start;
        int majorVersion;
        bool elevated;
        std::function<Registration(const QString&)> tail;
    } cases[] = {
        {"standard user on 6", 6, false, NothingMore}, {"standard user on 10", 10, false, NothingMore},
        {"elevated on 6", 6, true, MakeDefault},       {"standard user on 5", 5, false, UserChoice},
        {"elevated on 5", 5, true, UserChoice},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        Registration expected = capabilities;
        for (const QString ext : {".tif", ".tiff"}) {
            // The tail belongs to its extension, so all steps of .tif come before those of .tiff.
            // Elevated on 6 this gives 4 + 2 * (8 + 2) = 24 steps, for a standard user 4 + 2 * 8 =
            // 20.
            for (const Registration& part : {ClassWrites(ext), c.tail(ext)})
                expected.insert(expected.end(), part.begin(), part.end());
        }
        EXPECT_EQ(RegistrationSteps(kExe, c.majorVersion, c.elevated), expected);
    }
}

TEST(DesktopExec, QuotesThePathByTheDesktopEntryRules) {
    // Two escapings are stacked. Quoting for Exec puts a backslash before a quote, backtick,
    // dollar sign or backslash, and the file's string rule then doubles each backslash: a\b
    // becomes a\\b and then a\\\\b. A tab passes only the second, as \t. A percent sign is
    // doubled, so that it is not read as a field code, and does not call for quotes by itself.
    const struct {
        const char* path;
        const char* exec;  // as it stands in the file
    } cases[] = {
        {"/usr/bin/norvale-viewer", "/usr/bin/norvale-viewer %f"},
        {"/opt/Norvale Viewer/nv", "\"/opt/Norvale Viewer/nv\" %f"},
        {"/opt/it's/nv", "\"/opt/it's/nv\" %f"},
        {"/opt/a\"b/nv", "\"/opt/a\\\\\"b/nv\" %f"},
        {"/opt/$HOME/nv", "\"/opt/\\\\$HOME/nv\" %f"},
        {"/opt/`id`/nv", "\"/opt/\\\\`id\\\\`/nv\" %f"},
        {"/opt/a\\b/nv", "\"/opt/a\\\\\\\\b/nv\" %f"},
        {"/opt/100%/nv", "/opt/100%%/nv %f"},
        {"/opt/100% sure/nv", "\"/opt/100%% sure/nv\" %f"},
        {"/opt/a\tb/nv", "\"/opt/a\\tb/nv\" %f"},
    };
    for (const auto& c : cases) EXPECT_EQ(DesktopExec(QString::fromUtf8(c.path)), QString::fromUtf8(c.exec)) << c.path;
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QString& value) : m_name(name), m_old(qgetenv(name)) {
        qputenv(name, value.toLocal8Bit());
    }
    // A variable that was unset comes back as empty, which the XDG rules treat like unset.
    ~ScopedEnv() { qputenv(m_name, m_old); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // The pointer alone is kept, so the name must outlive the object; string literals do.
    const char* m_name;
    QByteArray m_old;
};

// Private user and system folders, and a message handler that fails the test on any output.
class FreedesktopTest : public ::testing::Test {
protected:
    FreedesktopTest()
        : m_dataHome("XDG_DATA_HOME", path("home/data")),
          m_configHome("XDG_CONFIG_HOME", path("home/config")),
          m_dataDirs("XDG_DATA_DIRS", path("usr/share")) {
        // The system data folder exists from the start, whereas home is left for the registration
        // to create.
        QDir().mkpath(path("usr/share"));
    }
    void SetUp() override {
        s_messages = 0;
        // Qt takes a plain function pointer, so the lambda cannot capture the fixture and counts
        // in a static. That static outlives a test, hence the reset above.
        m_oldHandler =
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) { ++s_messages; });
    }
    void TearDown() override {
        qInstallMessageHandler(m_oldHandler);
        EXPECT_EQ(s_messages, 0) << "registration is expected to be silent";
    }

    QString path(const QString& relative) const { return m_root.filePath(relative); }

    static QByteArray Read(const QString& file) {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    static void WriteFile(const QString& file, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(file).path());
        QFile f(file);
        // A failed assertion leaves just this function; the calling test is marked as failed but
        // goes on.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    // Every file below the temporary root, with its bytes.
    std::map<QString, QByteArray> Snapshot() const {
        std::map<QString, QByteArray> files;
        QDirIterator it(m_root.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            files[QDir(m_root.path()).relativeFilePath(file)] = Read(file);
        }
        return files;
    }

    static bool HaveTool(const char* name) {
        return !QStandardPaths::findExecutable(QString::fromUtf8(name)).isEmpty();
    }

    QString userEntry() const { return path("home/data/applications/norvale-viewer.desktop"); }
    QString machineEntry() const { return path("usr/share/applications/norvale-viewer.desktop"); }
    QString mimeApps() const { return path("home/config/mimeapps.list"); }

private:
    // Declared before the variables because path() needs it while they are being set. On
    // destruction the order is reversed: the variables are put back first and the folder goes
    // last.
    QTemporaryDir m_root;
    ScopedEnv m_dataHome;
    ScopedEnv m_configHome;
    ScopedEnv m_dataDirs;
    QtMessageHandler m_oldHandler = nullptr;
    static inline int s_messages = 0;
};

const QByteArray kEntry =
    "[Desktop Entry]\n"
    "Type=Application\n"
    "Name=Norvale Viewer\n"
    "GenericName=TIFF Viewer\n"
    "Comment=TIFF File\n"
    "Icon=norvale-viewer\n"
    "Exec=\"/opt/Norvale Viewer/norvale-viewer\" %f\n"
    "Terminal=false\n"
    "Categories=Graphics;Viewer;\n"
    "MimeType=image/tiff;\n";

TEST_F(FreedesktopTest, StandardStartWritesEntriesIconAndAddedAssociation) {
    ApplyRegistration(kExe, RegistrationSteps(kExe, 6, false));

    EXPECT_EQ(Read(userEntry()), kEntry);
    EXPECT_EQ(Read(machineEntry()), kEntry);
    // A standard start adds an association but does not claim the default, so there is no [Default
    // Applications] group.
    EXPECT_EQ(Read(mimeApps()), "[Added Associations]\nimage/tiff=norvale-viewer.desktop;\n");
    const QByteArray icon = Read(QStringLiteral(":/icons/norvale-viewer.svg"));
    // Without this check a missing resource would pass, since Read() gives empty bytes for it and
    // for an icon never written.
    ASSERT_FALSE(icon.isEmpty());
    EXPECT_EQ(Read(path("home/data/icons/hicolor/scalable/apps/norvale-viewer.svg")), icon);
    EXPECT_EQ(Read(path("usr/share/icons/hicolor/scalable/apps/norvale-viewer.svg")), icon);
    // Without the elevated change notification the database is left to the desktop.
    EXPECT_FALSE(QFile::exists(path("home/data/applications/mimeinfo.cache")));

    if (!HaveTool("desktop-file-validate")) GTEST_SKIP() << "desktop-file-validate not installed";
    QProcess validate;
    validate.start(QStringLiteral("desktop-file-validate"), {userEntry()});
    ASSERT_TRUE(validate.waitForFinished());
    EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardOutput().toStdString();
}

TEST_F(FreedesktopTest, EveryKindOfStartLeavesTheFilesAsTheFirstStartDid) {
    // On 5 the UserChoice step ends up as a default in mimeapps.list just as SetAppAsDefault does,
    // but without ChangeNotify there is no refresh.
    const struct {
        const char* start;
        int majorVersion;
        bool elevated;
        bool isDefault;
        bool refreshed;
    } cases[] = {
        {"standard user on 6", 6, false, false, false},
        {"elevated on 6", 6, true, true, true},
        {"standard user on 5", 5, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        // Each case starts from an empty tree, with usr/share put back as the constructor left it;
        // files of an earlier case would hide a missing write.
        QDir(path("home")).removeRecursively();
        QDir(path("usr/share")).removeRecursively();
        QDir().mkpath(path("usr/share"));

        {
            // The refresh may still run when the files are written; letting it go waits for it.
            const auto refresh = ApplyRegistration(kExe, RegistrationSteps(kExe, c.majorVersion, c.elevated));
            // The result is null when no refresh was started, either because the steps hold no
            // ChangeNotify or because the tool is not installed.
            EXPECT_EQ(refresh != nullptr, c.refreshed && HaveTool("update-desktop-database"));
        }
        const auto first = Snapshot();
        ApplyRegistration(kExe, RegistrationSteps(kExe, c.majorVersion, c.elevated));
        // A second run must change nothing: the snapshot holds names and bytes, so a repeated list
        // entry or an extra file would show.
        EXPECT_EQ(Snapshot(), first);

        const QByteArray defaults = "[Default Applications]\nimage/tiff=norvale-viewer.desktop;\n";
        EXPECT_EQ(Read(mimeApps()).contains(defaults), c.isDefault) << Read(mimeApps()).toStdString();
        if (HaveTool("update-desktop-database")) {
            EXPECT_EQ(QFile::exists(path("home/data/applications/mimeinfo.cache")), c.refreshed);
            EXPECT_EQ(QFile::exists(path("usr/share/applications/mimeinfo.cache")), c.refreshed);
        }
    }
}

TEST_F(FreedesktopTest, MimeAppsListKeepsWhatElseItHolds) {
    // In [Default Applications] ours moves to the front, while in [Added Associations] it goes to
    // the front only when it is not listed yet. A changed line is rewritten whole: "image/tiff =
    // eog.desktop;gimp.desktop" loses its blanks and gains the final semicolon. The second case
    // changes nothing, so even its \r\n and missing last newline must survive.
    const struct {
        const char* fixture;
        bool elevated;
        QByteArray before;
        QByteArray after;
    } cases[] = {
        {"other handlers first, ours added in front", true,
         "# kept\n"
         "[Default Applications]\n"
         "text/plain=editor.desktop\n"
         "image/tiff=gimp.desktop;\n"
         "\n"
         "[Added Associations]\n"
         "image/png=eog.desktop;\n"
         "image/tiff = eog.desktop;gimp.desktop\n"
         "\n"
         "[Removed Associations]\n"
         "image/jpeg=foo.desktop;\n",
         "# kept\n"
         "[Default Applications]\n"
         "text/plain=editor.desktop\n"
         "image/tiff=norvale-viewer.desktop;gimp.desktop;\n"
         "\n"
         "[Added Associations]\n"
         "image/png=eog.desktop;\n"
         "image/tiff=norvale-viewer.desktop;eog.desktop;gimp.desktop;\n"
         "\n"
         "[Removed Associations]\n"
         "image/jpeg=foo.desktop;\n"},
        {"ours listed already: kept in place, not repeated, file untouched", false,
         "[Added Associations]\r\nimage/tiff=gimp.desktop; norvale-viewer.desktop",
         "[Added Associations]\r\nimage/tiff=gimp.desktop; norvale-viewer.desktop"},
        {"default moves to the front, once", true,
         "[Added Associations]\nimage/tiff=norvale-viewer.desktop;\n"
         "[Default Applications]\nimage/tiff=gimp.desktop;norvale-viewer.desktop;\nimage/png=eog.desktop;\n",
         "[Added Associations]\nimage/tiff=norvale-viewer.desktop;\n"
         "[Default Applications]\nimage/tiff=norvale-viewer.desktop;gimp.desktop;\nimage/png=eog.desktop;\n"},
        {"an empty group takes the key, a missing group is appended", true,
         "[Added Associations]\n\n[Removed Associations]\nimage/tiff=other.desktop;",
         "[Added Associations]\nimage/tiff=norvale-viewer.desktop;\n"
         "\n"
         "[Removed Associations]\nimage/tiff=other.desktop;\n"
         "\n"
         "[Default Applications]\nimage/tiff=norvale-viewer.desktop;\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        WriteFile(mimeApps(), c.before);
        ApplyRegistration(kExe, RegistrationSteps(kExe, 6, c.elevated));
        EXPECT_EQ(Read(mimeApps()).toStdString(), c.after.toStdString());
    }
}

TEST_F(FreedesktopTest, UnwritableFoldersAreSkippedSilently) {
    // A plain file in the place of a parent folder makes creating anything below it fail for root
    // too, which permissions alone would not.
    WriteFile(path("file"), "not a folder");
    const QString blocked = path("file/share");

    {
        SCOPED_TRACE("machine-wide data folder that cannot exist");
        ScopedEnv dirs("XDG_DATA_DIRS", blocked);
        ApplyRegistration(kExe, RegistrationSteps(kExe, 6, true));
        EXPECT_EQ(Read(userEntry()), kEntry);
        EXPECT_TRUE(Read(mimeApps()).contains("[Default Applications]"));
    }
    {
        SCOPED_TRACE("the first writable data folder takes the machine-wide entry; none is created");
        // The search passes the blocked folder and usr/local/share, which does not exist, and
        // settles on usr/share.
        ScopedEnv dirs("XDG_DATA_DIRS", blocked + ":" + path("usr/local/share") + ":" + path("usr/share"));
        ApplyRegistration(kExe, RegistrationSteps(kExe, 6, false));
        EXPECT_EQ(Read(machineEntry()), kEntry);
        EXPECT_FALSE(QFileInfo::exists(path("usr/local")));
    }
    {
        SCOPED_TRACE("user data and config folders that cannot exist");
        ScopedEnv data("XDG_DATA_HOME", blocked);
        ScopedEnv config("XDG_CONFIG_HOME", path("file/config"));
        ApplyRegistration(kExe, RegistrationSteps(kExe, 6, true));
        EXPECT_FALSE(QFileInfo::exists(blocked));
    }
}

TEST_F(FreedesktopTest, AnInstalledBinaryLeavesTheDesktopToThePackagesEntry) {
    // The package's binary and entry, in a prefix whose data folder the desktop reads.
    const QString binary = path("usr/bin/norvale-viewer");
    QDir().mkpath(path("usr/bin"));
    ASSERT_TRUE(QFile::copy(QCoreApplication::applicationFilePath(), binary));
    // The Keywords line sets this text apart from kEntry, so an overwritten package entry would be
    // noticed.
    const QByteArray packaged =
        "[Desktop Entry]\nType=Application\nName=Norvale Viewer\nIcon=norvale-viewer\nExec=" + binary.toUtf8() +
        " %f\nMimeType=image/tiff;\nKeywords=TIFF;\n";
    const QByteArray custom = "[Desktop Entry]\nType=Application\nName=My Viewer\nExec=" + binary.toUtf8() + "\n";

    for (const bool userMadeTheirOwn : {false, true}) {
        SCOPED_TRACE(userMadeTheirOwn ? "an entry the user made" : "an entry an earlier start from a build tree wrote");
        QDir(path("home")).removeRecursively();
        ApplyRegistration(kExe, RegistrationSteps(kExe, 6, false));
        if (userMadeTheirOwn) WriteFile(userEntry(), custom);
        // This has to follow the start above, which wrote a machine-wide entry of its own here.
        WriteFile(machineEntry(), packaged);

        for (const bool elevated : {false, true}) ApplyRegistration(binary, RegistrationSteps(binary, 6, elevated));
        EXPECT_EQ(Read(machineEntry()), packaged);
        // The leftover entry from the build tree would take precedence over the package's, so it
        // goes; one the user wrote stays.
        EXPECT_EQ(QFile::exists(userEntry()), userMadeTheirOwn);
        if (userMadeTheirOwn) {
            EXPECT_EQ(Read(userEntry()), custom);
        }
        // The association came with the first start; the elevated one appended the default group,
        // and repeated starts listed nothing twice.
        EXPECT_EQ(Read(mimeApps()).toStdString(),
                  "[Added Associations]\nimage/tiff=norvale-viewer.desktop;\n\n"
                  "[Default Applications]\nimage/tiff=norvale-viewer.desktop;\n");
    }
}

TEST_F(FreedesktopTest, RootWithoutMachineWideLeavesTheSystemFoldersAlone) {
    // The last argument turns the machine-wide part off; usr/share itself exists from the
    // constructor, so the checks look below it.
    ApplyRegistration(kExe, RegistrationSteps(kExe, 6, false), false);
    EXPECT_EQ(Read(userEntry()), kEntry);
    EXPECT_FALSE(QFileInfo::exists(machineEntry()));
    EXPECT_FALSE(QFileInfo::exists(path("usr/share/icons")));
}

TEST_F(FreedesktopTest, StartUpRegistersThisExecutable) {
    RegisterFileTypes();
    const QString exe = QCoreApplication::applicationFilePath();
    EXPECT_TRUE(Read(userEntry()).contains(("\nExec=" + DesktopExec(exe) + "\n").toUtf8()));
    // Only root may make the viewer the default, and only of a binary nobody else can replace.
    const bool trusted = geteuid() == 0 && OnlyRootCanReplace(exe);
    EXPECT_EQ(Read(mimeApps()).contains("[Default Applications]"), trusted);
    // An ordinary user reaches the machine-wide entry here because the temporary usr/share is
    // writable; root gets it under the same condition as the default.
    EXPECT_EQ(QFile::exists(machineEntry()), geteuid() != 0 || trusted);
}

}  // namespace
