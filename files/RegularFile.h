#pragma once

#include <QString>

namespace nv {

// Why path cannot be read as an image without the risk of waiting on it for ever; empty when
// it is a regular file that opens for reading. A named pipe, a device or a socket is refused:
// opening a pipe waits for a writer, reading a terminal or a tape waits for input. The file is
// opened without waiting and examined through that descriptor, so that what is examined is
// what was opened.
QString WhyNotReadable(const QString& path);

}  // namespace nv
