#include "FileAttributes.h"

#include <sys/xattr.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <vector>

namespace nv {

namespace {

// The file system or the process's rights do not allow it: the file is still whole.
bool NotAllowed(int error) { return error == EPERM || error == EACCES || error == ENOTSUP; }

bool CopyOwner(const struct stat& from, int to) {
    if (::fchown(to, from.st_uid, from.st_gid) == 0) return true;
    if (!NotAllowed(errno)) return false;
    // An ordinary user may still hand the file to a group of their own.
    return ::fchown(to, uid_t(-1), from.st_gid) == 0 || NotAllowed(errno);
}

bool CopyExtendedAttributes(int from, int to) {
    std::vector<char> names;
    for (;;) {
        const ssize_t size = ::flistxattr(from, nullptr, 0);
        if (size < 0) return NotAllowed(errno);
        names.resize(size_t(size));
        const ssize_t listed = size == 0 ? 0 : ::flistxattr(from, names.data(), names.size());
        if (listed >= 0) {
            names.resize(size_t(listed));
            break;
        }
        if (errno != ERANGE) return false;  // ERANGE: the list grew meanwhile
    }
    std::vector<char> value;
    for (size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1) {
        const char* name = names.data() + at;
        ssize_t size = ::fgetxattr(from, name, nullptr, 0);
        if (size >= 0) {
            value.resize(size_t(size));
            size = ::fgetxattr(from, name, value.data(), value.size());
        }
        if (size < 0) {
            if (errno == ENODATA || NotAllowed(errno)) continue;  // removed meanwhile, or not ours to read
            return false;
        }
        if (::fsetxattr(to, name, value.data(), size_t(size), 0) != 0 && !NotAllowed(errno)) return false;
    }
    return true;
}

}  // namespace

bool CopyFileAttributes(int from, const struct stat& fromStatus, int to) {
    // The owner first: a change of owner clears set-id bits, which the mode then restores.
    return CopyOwner(fromStatus, to) && CopyExtendedAttributes(from, to) &&
           ::fchmod(to, fromStatus.st_mode & 07777) == 0;
}

}  // namespace nv
