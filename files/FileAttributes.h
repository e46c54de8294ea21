#pragma once

#include <sys/stat.h>

namespace nv {

// Gives the open file `to` what the open file `from` (whose status is `fromStatus`) carries
// besides its content: owner and group, extended attributes (user tags, security labels,
// ACLs) and, last, the permission bits. What this process may not set is left out quietly;
// false when anything else fails.
bool CopyFileAttributes(int from, const struct stat& fromStatus, int to);

}  // namespace nv
