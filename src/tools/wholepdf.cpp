#include "tools/wholepdf.h"

#include "common/lazy/lazylibrary.h"
#include "tools/wholepdf/wholepdfmodule.h"

namespace {
// Built beside the executable, found through its run path (the build's folder, or the folder the
// program is installed in).
constinit LazyLibrary librule(TIVRA_WHOLEPDF_MODULE);
} // namespace

TIVRA_LAZY_FUNCTION(librule, const char*, tivra_whole_pdf_file_fault, (const char* path), (path))
TIVRA_LAZY_FUNCTION(librule, const char*, tivra_whole_pdf_bytes_fault, (const char* data, size_t size), (data, size))

std::string WholePdfFault(const std::string& path)
{
    return tivra_whole_pdf_file_fault(path.c_str());
}

std::string WholePdfBytesFault(const char* data, size_t size)
{
    return tivra_whole_pdf_bytes_fault(data, size);
}
