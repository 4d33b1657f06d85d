#pragma once

#include <QString>

namespace tavelin {

// Not an errno: the path names something other than a regular file (a FIFO, a socket, a device,
// a folder), which readers of photos and stored files refuse instead of blocking on it.
inline constexpr int kNotRegularFileError = 1 << 20;

// German sentence for a system error number, so no English strerror text reaches the interface.
QString systemErrorText(int errorNumber);

}  // namespace tavelin
