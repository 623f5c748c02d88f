#pragma once

// The one rule for "a whole PDF" (tools/wholepdf/wholepdfreader.h tells it), as the application
// asks it: the module that holds it is opened on the first call (tools/wholepdf/wholepdfmodule.h).

#include <cstddef>
#include <string>

// "" when the file at `path` holds a whole PDF, else why not.
std::string WholePdfFault(const std::string& path);
// The same for bytes in memory.
std::string WholePdfBytesFault(const char* data, size_t size);
