#include "FileTypes.h"

#include "Installation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringList>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <optional>

// The icon comes from the resources of this static library; referencing them keeps them linked.
static void InitResources() { Q_INIT_RESOURCE(resources); }

namespace {

struct TableRow {
    const char* extension;
    const char* progId;
    const char* description;
    const char* mimeType;
};

constexpr std::array kTable = {
    TableRow{".tif", "Norvale.File", "TIFF File", "image/tiff"},
    TableRow{".tiff", "Norvale.File", "TIFF File", "image/tiff"},
};

// Without a default-programs service (below 6) the per-user choice is written directly.
constexpr int kDefaultProgramsVersion = 6;
// mimeapps.list has a per-user default, which is what 6 and above stands for.
constexpr int kPlatformMajorVersion = 6;

const QString kAppRegistryName = QStringLiteral("Norvale Viewer");
const QString kClassesPrefix = QStringLiteral("Software\\Classes\\");
const QString kUserChoicePrefix = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\");
const QString kUserChoiceSuffix = QStringLiteral("\\UserChoice");

const QString kDesktopId = QStringLiteral("norvale-viewer.desktop");
const QString kIconName = QStringLiteral("norvale-viewer");
const QString kIconResource = QStringLiteral(":/icons/norvale-viewer.svg");
const QString kAddedGroup = QStringLiteral("Added Associations");
const QString kDefaultGroup = QStringLiteral("Default Applications");
constexpr int kRefreshTimeoutMs = 10000;

template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
// Clang before 17 does not deduce an aggregate's arguments by itself.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

void AppendClassWrites(Registration& steps, const TableRow& row, const QString& icon, const QString& command) {
    const QString progId = QString::fromLatin1(row.progId);
    // Machine-wide first, then the per-user copy that works without administrator rights.
    const auto both = [&steps](const QString& key, const QString& data) {
        steps.push_back(RegistryWrite{RegistryRoot::ClassesRoot, key, {}, data});
        steps.push_back(RegistryWrite{RegistryRoot::CurrentUser, kClassesPrefix + key, {}, data});
    };
    both(progId, QString::fromLatin1(row.description));
    both(progId + QStringLiteral("\\DefaultIcon"), icon);
    both(progId + QStringLiteral("\\shell\\open\\command"), command);
    both(QString::fromLatin1(row.extension), progId);
}

// --- The freedesktop side -------------------------------------------------------------------

// What the registry data amounts to on a freedesktop system: machine-wide keys become the
// entry in the system data folder, per-user class keys the user's entry and an added
// association, the per-user choice and set-as-default a default application, and the change
// notification a refresh of the desktop database.
struct FreedesktopPlan {
    QString comment;
    QStringList mimeTypes;     // bound to the viewer
    QStringList defaultTypes;  // the viewer becomes the default of
    bool machineWide = false;
    bool perUser = false;
    bool refresh = false;
};

void AddMimeTypeOf(QStringList& types, const QString& extension) {
    for (const TableRow& row : kTable) {
        const QString type = QString::fromLatin1(row.mimeType);
        if (extension.compare(QLatin1String(row.extension), Qt::CaseInsensitive) == 0 && !types.contains(type))
            types.append(type);
    }
}

// A key below the classes root: an extension bound to the ProgID, or the ProgID's description.
void NoteClassWrite(FreedesktopPlan& plan, const QString& classKey, const RegistryWrite& write) {
    if (!write.value.isEmpty()) return;
    if (classKey.startsWith(QLatin1Char('.'))) AddMimeTypeOf(plan.mimeTypes, classKey);
    else if (!classKey.contains(QLatin1Char('\\'))) plan.comment = write.data;
}

void NoteWrite(FreedesktopPlan& plan, const RegistryWrite& write) {
    if (write.root != RegistryRoot::CurrentUser) {
        plan.machineWide = true;
        NoteClassWrite(plan, write.key, write);
    } else if (write.key.startsWith(kClassesPrefix)) {
        plan.perUser = true;
        NoteClassWrite(plan, write.key.mid(kClassesPrefix.size()), write);
    } else if (write.key.startsWith(kUserChoicePrefix) && write.key.endsWith(kUserChoiceSuffix)) {
        const qsizetype length = write.key.size() - kUserChoicePrefix.size() - kUserChoiceSuffix.size();
        AddMimeTypeOf(plan.defaultTypes, write.key.mid(kUserChoicePrefix.size(), length));
    }
}

FreedesktopPlan PlanOf(const Registration& steps) {
    FreedesktopPlan plan;
    for (const RegistrationStep& step : steps) {
        std::visit(
            Overloaded{[&plan](const RegistryWrite& write) { NoteWrite(plan, write); },
                       [&plan](const SetAppAsDefault& call) { AddMimeTypeOf(plan.defaultTypes, call.extension); },
                       [&plan](const ChangeNotify&) { plan.refresh = true; }},
            step);
    }
    return plan;
}

// The escapes of the desktop entry string type.
QString EscapedString(const QString& value) {
    QString escaped;
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '\\': escaped += QStringLiteral("\\\\"); break;
        case '\n': escaped += QStringLiteral("\\n"); break;
        case '\t': escaped += QStringLiteral("\\t"); break;
        case '\r': escaped += QStringLiteral("\\r"); break;
        default: escaped += c;
        }
    }
    return escaped;
}

// One Exec argument, quoted when it holds a reserved character.
QString QuotedArgument(const QString& argument) {
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    static const QString escapedInQuotes = QStringLiteral("\"`$\\");
    const bool plain = std::none_of(argument.begin(), argument.end(), [](QChar c) { return reserved.contains(c); });
    if (plain) return argument;
    QString quoted(QLatin1Char('"'));
    for (const QChar c : argument) {
        if (escapedInQuotes.contains(c)) quoted += QLatin1Char('\\');
        quoted += c;
    }
    return quoted + QLatin1Char('"');
}

QByteArray DesktopEntry(const QString& exePath, const FreedesktopPlan& plan) {
    const QStringList lines = {
        QStringLiteral("[Desktop Entry]"),
        QStringLiteral("Type=Application"),
        QStringLiteral("Name=") + EscapedString(kAppRegistryName),
        QStringLiteral("GenericName=TIFF Viewer"),
        QStringLiteral("Comment=") + EscapedString(plan.comment),
        QStringLiteral("Icon=") + kIconName,
        QStringLiteral("Exec=") + DesktopExec(exePath),
        QStringLiteral("Terminal=false"),
        QStringLiteral("Categories=Graphics;Viewer;"),
        QStringLiteral("MimeType=") + plan.mimeTypes.join(QLatin1Char(';')) + QLatin1Char(';'),
    };
    return (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
}

// Leaves an identical file untouched, so that a start that changes nothing wakes no watcher.
bool WriteIfDifferent(const QString& path, const QByteArray& bytes) {
    QFile current(path);
    if (current.open(QIODevice::ReadOnly) && current.readAll() == bytes) return true;
    current.close();
    if (!QDir().mkpath(QFileInfo(path).path())) return false;
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

// The icon beside the entry, so that Icon= resolves for whoever sees the entry.
void InstallIcon(const QString& dataDir) {
    InitResources();
    QFile resource(kIconResource);
    if (!resource.open(QIODevice::ReadOnly)) return;
    WriteIfDifferent(dataDir + QStringLiteral("/icons/hicolor/scalable/apps/") + kIconName + QStringLiteral(".svg"),
                     resource.readAll());
}

// The applications folder that now holds the entry, or nothing.
std::optional<QString> InstallEntry(const QString& dataDir, const QByteArray& entry) {
    InstallIcon(dataDir);
    const QString applications = dataDir + QStringLiteral("/applications");
    if (!WriteIfDifferent(applications + QLatin1Char('/') + kDesktopId, entry)) return std::nullopt;
    return applications;
}

// Only a data folder that exists and lets us in counts; system folders are never created.
bool CanHoldApplications(const QString& dataDir) {
    const QFileInfo applications(dataDir + QStringLiteral("/applications"));
    if (applications.exists()) return applications.isDir() && applications.isWritable();
    const QFileInfo dir(dataDir);
    return dir.isDir() && dir.isWritable();
}

QStringList SystemDataDirs() {
    QStringList dirs = qEnvironmentVariable("XDG_DATA_DIRS").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (dirs.isEmpty()) dirs = {QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")};
    return dirs;
}

std::optional<QString> MachineDataDir() {
    for (const QString& dir : SystemDataDirs()) {
        if (QDir::isAbsolutePath(dir) && CanHoldApplications(dir)) return QDir::cleanPath(dir);
    }
    return std::nullopt;
}

// --- mimeapps.list --------------------------------------------------------------------------

// A key file edited in place: every line it does not change stays as it was, comments,
// blank lines, other groups and their order included.
class KeyFileLines {
public:
    explicit KeyFileLines(const QByteArray& text) : m_lines(QString::fromUtf8(text).split(QLatin1Char('\n'))) {
        if (m_lines.last().isEmpty()) m_lines.removeLast();
    }

    QByteArray text() const {
        return m_lines.isEmpty() ? QByteArray() : (m_lines.join(QLatin1Char('\n')) + '\n').toUtf8();
    }
    bool changed() const { return m_changed; }

    QString value(const QString& group, const QString& key) const {
        const Position at = find(group, key);
        return at.key < 0 ? QString() : m_lines[at.key].section(QLatin1Char('='), 1).trimmed();
    }

    void setValue(const QString& group, const QString& key, const QString& value) {
        const QString line = key + QLatin1Char('=') + value;
        const Position at = find(group, key);
        m_changed = true;
        if (at.key >= 0) {
            m_lines[at.key] = line;
        } else if (at.groupEnd >= 0) {
            m_lines.insert(at.groupEnd, line);
        } else {
            if (!m_lines.isEmpty() && !m_lines.last().trimmed().isEmpty()) m_lines.append(QString());
            m_lines.append(QLatin1Char('[') + group + QLatin1Char(']'));
            m_lines.append(line);
        }
    }

private:
    struct Position {
        qsizetype key = -1;       // the line of the key
        qsizetype groupEnd = -1;  // after the last non-blank line of the group's first section
    };

    static std::optional<QString> GroupOf(const QString& line) {
        const QString trimmed = line.trimmed();
        if (!trimmed.startsWith(QLatin1Char('[')) || !trimmed.endsWith(QLatin1Char(']'))) return std::nullopt;
        return trimmed.mid(1, trimmed.size() - 2);
    }

    static bool IsKey(const QString& line, const QString& key) {
        return !line.trimmed().startsWith(QLatin1Char('#')) && line.contains(QLatin1Char('=')) &&
               line.section(QLatin1Char('='), 0, 0).trimmed() == key;
    }

    Position find(const QString& group, const QString& key) const {
        Position at;
        bool inGroup = false;
        bool firstSection = true;
        for (qsizetype i = 0; i < m_lines.size(); ++i) {
            if (const auto name = GroupOf(m_lines[i])) {
                if (inGroup) firstSection = false;
                inGroup = *name == group;
                if (inGroup && firstSection) at.groupEnd = i + 1;
            } else if (inGroup && IsKey(m_lines[i], key)) {
                at.key = i;
                return at;
            } else if (inGroup && firstSection && !m_lines[i].trimmed().isEmpty()) {
                at.groupEnd = i + 1;
            }
        }
        return at;
    }

    QStringList m_lines;
    bool m_changed = false;
};

QStringList Handlers(const QString& value) {
    QStringList handlers = value.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (QString& handler : handlers) handler = handler.trimmed();
    handlers.removeAll(QString());
    return handlers;
}

// Puts the viewer in a handler list: first when `first` is set, else kept where the user
// put it, and never twice. Lines whose list does not change are left as they were.
void AddHandler(KeyFileLines& file, const QString& group, const QString& mimeType, bool first) {
    const QStringList handlers = Handlers(file.value(group, mimeType));
    QStringList updated = handlers;
    if (first) updated.removeAll(kDesktopId);
    if (!updated.contains(kDesktopId)) updated.prepend(kDesktopId);
    if (updated != handlers) file.setValue(group, mimeType, updated.join(QLatin1Char(';')) + QLatin1Char(';'));
}

void UpdateMimeApps(const FreedesktopPlan& plan) {
    const QString path =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/mimeapps.list");
    QFile current(path);
    QByteArray text;
    if (current.exists()) {
        if (!current.open(QIODevice::ReadOnly)) return;  // never overwrite what we cannot read
        text = current.readAll();
    }
    KeyFileLines file(text);
    if (plan.perUser)
        for (const QString& type : plan.mimeTypes) AddHandler(file, kAddedGroup, type, false);
    for (const QString& type : plan.defaultTypes) AddHandler(file, kDefaultGroup, type, true);
    if (file.changed()) WriteIfDifferent(path, file.text());
}

}  // namespace

DesktopDatabaseRefresh::DesktopDatabaseRefresh(const QStringList& applicationFolders) {
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("update-desktop-database"));
    if (tool.isEmpty()) return;
    for (const QString& applications : applicationFolders) {
        auto process = std::make_unique<QProcess>();
        process->setStandardInputFile(QProcess::nullDevice());
        process->setStandardOutputFile(QProcess::nullDevice());
        process->setStandardErrorFile(QProcess::nullDevice());
        process->start(tool, {applications});
        m_processes.push_back(std::move(process));
    }
}

DesktopDatabaseRefresh::~DesktopDatabaseRefresh() {
    for (const auto& process : m_processes) {
        if (process->state() == QProcess::NotRunning) continue;
        if (!process->waitForFinished(kRefreshTimeoutMs)) {
            process->kill();
            process->waitForFinished();
        }
    }
}

Registration CapabilityWrites() {
    const QString capabilities = QStringLiteral("SOFTWARE\\%1\\Capabilities").arg(kAppRegistryName);
    Registration steps{
        RegistryWrite{RegistryRoot::LocalMachine, capabilities, QStringLiteral("ApplicationName"), kAppRegistryName}};
    for (const TableRow& row : kTable) {
        steps.push_back(RegistryWrite{RegistryRoot::LocalMachine, capabilities + QStringLiteral("\\FileAssociations"),
                                      QString::fromLatin1(row.extension), QString::fromLatin1(row.progId)});
    }
    steps.push_back(RegistryWrite{RegistryRoot::LocalMachine, QStringLiteral("SOFTWARE\\RegisteredApplications"),
                                  kAppRegistryName, capabilities});
    return steps;
}

Registration RegistrationSteps(const QString& exePath, int majorVersion, bool elevated) {
    Registration steps = CapabilityWrites();
    const QString icon = exePath + QStringLiteral(",0");
    // Path and placeholder both quoted: unquoted, a blank in either splits the command.
    const QString command = QLatin1Char('"') + exePath + QStringLiteral("\" \"%1\"");
    for (const TableRow& row : kTable) {
        AppendClassWrites(steps, row, icon, command);
        const QString extension = QString::fromLatin1(row.extension);
        if (majorVersion < kDefaultProgramsVersion) {
            steps.push_back(RegistryWrite{RegistryRoot::CurrentUser, kUserChoicePrefix + extension + kUserChoiceSuffix,
                                          QStringLiteral("Progid"), QString::fromLatin1(row.progId)});
        } else if (elevated) {
            steps.push_back(SetAppAsDefault{extension});
            steps.push_back(ChangeNotify{});
        }
    }
    return steps;
}

QString DesktopExec(const QString& exePath) {
    // A literal percent sign would otherwise start a field code.
    QString program = QuotedArgument(exePath);
    program.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return EscapedString(program) + QStringLiteral(" %f");
}

namespace {

// The entry text without its Exec line: entries that differ only there were written by the
// viewer for one binary or another.
QByteArray WithoutExec(const QByteArray& entry) {
    QList<QByteArray> lines = entry.split('\n');
    lines.removeIf([](const QByteArray& line) { return line.startsWith("Exec="); });
    return lines.join('\n');
}

// Removes the user's entry when an earlier start wrote it; one the user made is kept.
std::optional<QString> RemoveOwnEntry(const QString& dataDir, const QByteArray& entry) {
    const QString applications = dataDir + QStringLiteral("/applications");
    QFile file(applications + QLatin1Char('/') + kDesktopId);
    if (!file.open(QIODevice::ReadOnly) || WithoutExec(file.readAll()) != WithoutExec(entry)) return std::nullopt;
    file.close();
    if (!file.remove()) return std::nullopt;
    return applications;
}

}  // namespace

std::unique_ptr<DesktopDatabaseRefresh> ApplyRegistration(const QString& exePath, const Registration& steps,
                                                          bool machineWide) {
    const FreedesktopPlan plan = PlanOf(steps);
    const QByteArray entry = DesktopEntry(exePath, plan);
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const bool installed = !InstalledDesktopEntry(exePath, kDesktopId, SystemDataDirs()).isEmpty();
    QStringList written;
    if (plan.machineWide && machineWide && !installed) {
        if (const auto dataDir = MachineDataDir())
            if (const auto applications = InstallEntry(*dataDir, entry)) written.append(*applications);
    }
    if (plan.perUser && !installed) {
        if (const auto applications = InstallEntry(dataHome, entry)) written.append(*applications);
    } else if (installed) {
        if (const auto applications = RemoveOwnEntry(dataHome, entry)) written.append(*applications);
    }
    UpdateMimeApps(plan);
    written.removeDuplicates();
    if (!plan.refresh || written.isEmpty()) return nullptr;
    return std::make_unique<DesktopDatabaseRefresh>(written);
}

std::unique_ptr<DesktopDatabaseRefresh> RegisterFileTypes() {
    const QString exePath = QCoreApplication::applicationFilePath();
    if (exePath.isEmpty()) return nullptr;
    // Root starts whatever the machine-wide entry names, later, for anyone's files.
    const bool root = geteuid() == 0;
    const bool trusted = root && OnlyRootCanReplace(exePath);
    return ApplyRegistration(exePath, RegistrationSteps(exePath, kPlatformMajorVersion, trusted), !root || trusted);
}
