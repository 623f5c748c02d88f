#include "tools/wholepdf.h"

#include <filesystem>
#include <system_error>

#include "common/lazy/lazylibrary.h"
#include "tools/wholepdf/wholepdfmodule.h"

namespace {

// The module lies beside the executable (in the folder the program is built or installed in);
// other programs of the build (the tests) find it by its name, through their run path.
LazyLibrary& RuleModule()
{
    static const std::string path = [] {
        std::error_code error;
        const std::filesystem::path beside =
            std::filesystem::read_symlink("/proc/self/exe", error).parent_path() / TIVRA_WHOLEPDF_MODULE;
        return !error && std::filesystem::exists(beside, error) ? beside.string() : std::string(TIVRA_WHOLEPDF_MODULE);
    }();
    static LazyLibrary module(path.c_str());
    return module;
}

} // namespace

TIVRA_LAZY_FUNCTION(RuleModule(), const char*, tivra_whole_pdf_file_fault, (const char* path), (path))
TIVRA_LAZY_FUNCTION(RuleModule(), const char*, tivra_whole_pdf_bytes_fault, (const char* data, size_t size),
                    (data, size))

std::string WholePdfFault(const std::string& path)
{
    return tivra_whole_pdf_file_fault(path.c_str());
}

std::string WholePdfBytesFault(const char* data, size_t size)
{
    return tivra_whole_pdf_bytes_fault(data, size);
}
