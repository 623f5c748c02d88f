#pragma once

#include <QString>

// Whether a path another program names may be read as a declaration: a regular file named by its
// full path, on a file system that holds files (links followed). A relative path, a folder, a
// pipe, a device, a path with control characters and a file of the kernel's own trees (procfs,
// sysfs and the like, wherever they are mounted) count as missing. The file itself is looked at,
// opened, never judged by its name.
bool IsUsableRequestPath(const QString& path);
