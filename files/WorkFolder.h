#pragma once

#include "UniqueFd.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace nv {

// A fresh folder of the write-back's own below the per-user base folder (WorkBaseFolder),
// for the single-page files of one write-back. It is made afresh (never one that exists),
// readable by its owner only, and locked while in use, so that a later write-back can tell
// a folder left by a killed process from one in use and clear it. The folder and what is
// in it go when the object does.
class WorkFolder {
public:
    // Creates the base folder if need be and clears what killed write-backs left there.
    // Null when no folder can be made.
    static std::unique_ptr<WorkFolder> Create();
    ~WorkFolder();
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    // For writers that open by path. Only this user can reach into the base folder, and no
    // other write-back takes a folder locked as this one is, so the name leads to it for as
    // long as it lives.
    QString path() const { return m_path; }

private:
    WorkFolder(UniqueFd base, UniqueFd folder, QByteArray name, QString path);

    UniqueFd m_base;
    UniqueFd m_folder;
    QByteArray m_name;
    QString m_path;
};

}  // namespace nv
