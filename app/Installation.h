#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/stat.h>

#include <functional>

// What the place of the running binary tells the file-type registration: whether root may
// point the whole machine at it, and whether a package already did.

// Reads the attributes of a path without following a final link; false when it cannot.
using StatFunction = std::function<bool(const QByteArray& path, struct stat& attributes)>;

// True when the file at the absolute `path` and every folder above it up to the root are
// owned by root and writable by nobody else (no group or world write, no links on the way):
// only then can no other user replace what root would start from there.
bool OnlyRootCanReplace(const QString& path, const StatFunction& statOf);
bool OnlyRootCanReplace(const QString& path);

// The installed desktop entry of `exePath`, when the binary is the installed one: the entry
// of the same name in the data folder of its prefix (bin/../share), which is one of
// `dataDirs`, whose Exec names this very file (a bare name is looked up in PATH). Empty when
// there is none.
QString InstalledDesktopEntry(const QString& exePath, const QString& desktopId, const QStringList& dataDirs);
