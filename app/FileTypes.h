#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <variant>
#include <vector>

class QProcess;

// The viewer claims .tif and .tiff at every start. What it claims is computed as data in the
// shape of the shell registry the association was first designed for (keys, values, the
// set-as-default and change-notify calls, in their order), and then applied the freedesktop
// way: desktop entries, mimeapps.list and the desktop database.

enum class RegistryRoot { LocalMachine, ClassesRoot, CurrentUser };

// One string value; an empty value name stands for the key's default value.
struct RegistryWrite {
    RegistryRoot root = RegistryRoot::CurrentUser;
    QString key;
    QString value;
    QString data;
    bool operator==(const RegistryWrite&) const = default;
};

// Makes the viewer the current user's default for the extension.
struct SetAppAsDefault {
    QString extension;
    bool operator==(const SetAppAsDefault&) const = default;
};

// Tells the desktop that the associations changed.
struct ChangeNotify {
    bool operator==(const ChangeNotify&) const = default;
};

using RegistrationStep = std::variant<RegistryWrite, SetAppAsDefault, ChangeNotify>;
using Registration = std::vector<RegistrationStep>;

// The machine-wide capability declarations, which every registration starts with.
Registration CapabilityWrites();

// Everything one start registers, in order. `majorVersion` below 6 stands for a platform
// without a default-programs service, where the per-user choice is written directly;
// `elevated` starts may make the viewer the default.
Registration RegistrationSteps(const QString& exePath, int majorVersion, bool elevated);

// The Exec value of the desktop entry that opens one file with the executable, escaped
// for the desktop entry file.
QString DesktopExec(const QString& exePath);

// The desktop database rebuilds a registration asked for. They run as processes of their
// own, so that nobody waits for them on the way to the first picture; whoever holds this
// waits for them when letting it go, so that they are done before the viewer exits.
class DesktopDatabaseRefresh {
public:
    explicit DesktopDatabaseRefresh(const QStringList& applicationFolders);
    ~DesktopDatabaseRefresh();
    DesktopDatabaseRefresh(const DesktopDatabaseRefresh&) = delete;
    DesktopDatabaseRefresh& operator=(const DesktopDatabaseRefresh&) = delete;

private:
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

// Applies the registration to the XDG folders of the environment. The files are written
// before this returns; the database refresh that an elevated start asks for is still
// running in what it returns (nothing when none was asked for or the tool is missing).
// Nothing is reported: what cannot be written is left out, and the next start tries again.
// Without `machineWide` no system data folder is written to. When `exePath` is an installed
// binary with the package's entry beside it, no entry is written at all: the package's is
// the one the desktop shows, and a per-user entry written by an earlier start is removed so
// that it no longer hides it.
std::unique_ptr<DesktopDatabaseRefresh> ApplyRegistration(const QString& exePath, const Registration& steps,
                                                          bool machineWide = true);

// The start-up's registration of this executable. Root counts as elevated, and registers for
// the whole machine, only when nobody else could replace the binary; otherwise it registers
// for itself like any user.
std::unique_ptr<DesktopDatabaseRefresh> RegisterFileTypes();
