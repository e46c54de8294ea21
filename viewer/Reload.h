#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

namespace nv {

// Tells when a file may have been changed by another program: written in place, or
// replaced by a new file under its name (which takes a plain file watch with it, so the
// folder is watched too). Bursts of changes (a program writing a file in parts) are told
// once, a moment after they stop. The caller compares the file with what it read: a change
// told is only a reason to look.
class ChangeWatch : public QObject {
    Q_OBJECT
public:
    ChangeWatch(std::function<void()> changed, QObject* parent);

    // Watches path from now on, instead of what was watched before.
    void Watch(const QString& path);
    const QString& Path() const { return m_path; }
    // Tells the change again a moment from now: the caller is getting ready for it. How many
    // times it was told again since the change came.
    void Again();
    int Waits() const { return m_waits; }
    static constexpr int kAgainMs = 25;

    // How long a burst of changes has to be quiet before it is told.
    static constexpr int kQuietMs = 150;

private:
    void OnChange();

    std::function<void()> m_changed;
    QFileSystemWatcher m_watcher;
    QTimer m_quiet;
    QString m_path;
    int m_waits = 0;
};

}  // namespace nv
