#include "tools/wholepdf.h"

#include <dlfcn.h>
#include <link.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "common/lazy/lazylibrary.h"
#include "tools/wholepdf/wholepdfmodule.h"

namespace {

// The folders the executable's own run path names (RUNPATH or RPATH, $ORIGIN expanded), as the
// loader has them for it.
std::vector<std::filesystem::path> RunPathFolders()
{
    std::vector<std::filesystem::path> folders;
    void* program = dlopen(nullptr, RTLD_LAZY | RTLD_NOLOAD);
    if (!program)
        return folders;
    Dl_serinfo size = {};
    if (dlinfo(program, RTLD_DI_SERINFOSIZE, &size) == 0 && size.dls_size >= sizeof(Dl_serinfo)) {
        std::vector<std::max_align_t> buffer(size.dls_size / sizeof(std::max_align_t) + 1);
        auto* info = reinterpret_cast<Dl_serinfo*>(buffer.data());
        *info = size;
        if (dlinfo(program, RTLD_DI_SERINFO, info) == 0)
            for (unsigned i = 0; i < info->dls_cnt; ++i)
                if (info->dls_serpath[i].dls_name && *info->dls_serpath[i].dls_name)
                    folders.emplace_back(info->dls_serpath[i].dls_name);
    }
    dlclose(program);
    return folders;
}

// The module lies beside the executable (in the folder the program is built or installed in);
// other programs of the build (the tests) find it in a folder their run path names. It is opened
// by the path found: a loader that another library stands in front of (AddressSanitizer's) looks
// a bare name up in that library's run path instead. Found nowhere, it is asked for by its name,
// and the loader's answer names it.
LazyLibrary& RuleModule()
{
    static const std::string path = [] {
        std::error_code error;
        std::vector<std::filesystem::path> folders{
            std::filesystem::read_symlink("/proc/self/exe", error).parent_path()};
        if (error)
            folders.clear();
        for (const std::filesystem::path& folder : RunPathFolders())
            folders.push_back(folder);
        for (const std::filesystem::path& folder : folders) {
            const std::filesystem::path candidate = folder / TIVRA_WHOLEPDF_MODULE;
            if (std::filesystem::exists(candidate, error))
                return candidate.string();
        }
        return std::string(TIVRA_WHOLEPDF_MODULE);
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
