#include "common/lazy/lazylibrary.h"

#include <cstdio>
#include <utility>

#include <dlfcn.h>

void* LazyLibrary::Handle()
{
    std::call_once(opened_, [this] {
        handle_ = dlopen(soname_, RTLD_NOW | RTLD_LOCAL);
        if (!handle_) {
            const char* reason = dlerror();
            Fail(reason ? reason : "unknown error");
        }
    });
    return handle_;
}

void* LazyLibrary::Symbol(const char* name)
{
    void* handle = Handle();
    if (!handle)
        return nullptr;
    dlerror();
    void* symbol = dlsym(handle, name);
    if (!symbol) {
        const char* reason = dlerror();
        Fail(reason ? reason : std::string("undefined symbol: ") + name);
    }
    return symbol;
}

std::string LazyLibrary::Failure() const
{
    std::lock_guard<std::mutex> lock(failureLock_);
    return failure_;
}

const char* LazyLibrary::FailureText() const
{
    std::lock_guard<std::mutex> lock(failureLock_);
    return failed_ ? failure_.c_str() : "";
}

void LazyLibrary::Fail(std::string reason)
{
    std::lock_guard<std::mutex> lock(failureLock_);
    if (failed_)
        return;
    failure_ = std::string("cannot load ") + soname_ + ": " + reason;
    failed_ = true;
    // Said where the loader would have said it, once: the callers report a failure of their own.
    std::fprintf(stderr, "%s\n", failure_.c_str());
    std::fflush(stderr);
}
