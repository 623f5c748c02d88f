#include "tools/wholepdf.h"

#include <filesystem>
#include <system_error>

#include "common/lazy/lazylibrary.h"
#include "tools/wholepdf/wholepdfmodule.h"

namespace {

// The module lies beside the executable (in the folder the program is built or installed in);
// other programs of the build (the tests) find it by its name, through their run path. The
// environment may name another file (TIVRA_WHOLEPDF_MODULE_PATH), for trying a broken one.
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

// The rule's answer, or, when its module cannot be had (missing, empty, of another architecture,
// without the function), a refusal that names the module and why: no PDF passes unchecked.
template <typename Function, typename... Arguments> std::string Ask(const char* name, Arguments... arguments)
{
    const auto function = RuleModule().Resolve<Function>(name);
    if (!function)
        return "verificarea PDF nu se poate face: " + RuleModule().Failure();
    const char* answer = function(arguments...);
    return answer ? answer : std::string();
}

} // namespace

std::string WholePdfFault(const std::string& path)
{
    return Ask<decltype(&tivra_whole_pdf_file_fault)>("tivra_whole_pdf_file_fault", path.c_str());
}

std::string WholePdfBytesFault(const char* data, size_t size)
{
    return Ask<decltype(&tivra_whole_pdf_bytes_fault)>("tivra_whole_pdf_bytes_fault", data, size);
}
