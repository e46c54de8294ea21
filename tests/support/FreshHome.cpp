/*
 * Builds a private folder tree and points the environment at it, then deletes the tree on
 * destruction; the variables are not put back. It must therefore be constructed before the code
 * under test looks up any of these paths.
 */
#include "FreshHome.h"

#include <QDir>
#include <QFile>

#include <cstdlib>
#include <string>

namespace nvtest {

FreshHome::FreshHome() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/norvale-test-XXXXXX";
    // mkdtemp writes the final name into `pattern`. Without a folder, going on would touch the
    // real home.
    if (!mkdtemp(pattern.data())) std::abort();
    m_root = QString::fromStdString(pattern);
    const auto set = [this](const char* name, const QString& sub) {
        const QString path = m_root + "/" + sub;
        QDir().mkpath(path);
        qputenv(name, path.toLocal8Bit());
    };
    set("HOME", "home");
    set("XDG_CONFIG_HOME", "home/.config");
    set("XDG_DATA_HOME", "home/.local/share");
    set("XDG_CACHE_HOME", "home/.cache");
    set("XDG_STATE_HOME", "home/.local/state");
    set("XDG_RUNTIME_DIR", "runtime");
    set("XDG_DATA_DIRS", "system/share");
    set("XDG_CONFIG_DIRS", "system/etc/xdg");
    set("TMPDIR", "tmp");
    // The XDG rules want the runtime folder open to its owner alone.
    QFile(m_root + "/runtime").setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

FreshHome::~FreshHome() { QDir(m_root).removeRecursively(); }

QString CorpusDir() {
    const QString dir = QString::fromUtf8(NORVALE_CORPUS_DIR);
    return QDir(dir).exists("manifest.tsv") ? dir : QString();
}

}  // namespace nvtest
