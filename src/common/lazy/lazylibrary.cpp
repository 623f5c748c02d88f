#include "common/lazy/lazylibrary.h"

#include <cstdio>
#include <cstdlib>

#include <dlfcn.h>

namespace {

[[noreturn]] void CannotLoad(const char* soname)
{
    const char* reason = dlerror();
    std::fprintf(stderr, "cannot load %s: %s\n", soname, reason ? reason : "unknown error");
    std::fflush(stderr);
    std::abort();
}

} // namespace

void* LazyLibrary::Handle()
{
    std::call_once(opened_, [this] {
        handle_ = dlopen(soname_, RTLD_NOW | RTLD_LOCAL);
        if (!handle_)
            CannotLoad(soname_);
    });
    return handle_;
}

void* LazyLibrary::Symbol(const char* name)
{
    void* handle = Handle();
    dlerror();
    void* symbol = dlsym(handle, name);
    if (!symbol)
        CannotLoad(soname_);
    return symbol;
}
