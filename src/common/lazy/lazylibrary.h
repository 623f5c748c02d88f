#pragma once

#include <mutex>

// A shared library opened the first time one of its functions is called, so that the program
// starts without the dynamic loader mapping it (and the libraries it needs in turn). The library
// is opened by its soname with RTLD_NOW | RTLD_LOCAL; a missing library or symbol ends the program
// with one line on stderr, as the loader did when it refused to start: the packages guarantee both.
// The forwarding files beside this one (lazy<library>.cpp) take their sonames from sonames.h,
// which the build writes from the libraries it finds (CMakeLists.txt here).
class LazyLibrary
{
public:
    explicit constexpr LazyLibrary(const char* soname) : soname_(soname) {}
    LazyLibrary(const LazyLibrary&) = delete;
    LazyLibrary& operator=(const LazyLibrary&) = delete;

    // The address of `name` in the library (opening it on the first call); thread-safe.
    void* Symbol(const char* name);

    template <typename Function> Function Resolve(const char* name) { return reinterpret_cast<Function>(Symbol(name)); }

private:
    void* Handle();

    const char* soname_;
    std::once_flag opened_;
    void* handle_ = nullptr;
};

// Defines `extern "C" ret name params` forwarding to the library's own `name`, resolved once. The
// library's header must be included first: the definition then has to match its declaration, so
// the compiler checks the signature. Example:
//   TIVRA_LAZY_FUNCTION(libcurl, CURLcode, curl_easy_perform, (CURL * handle), (handle))
#define TIVRA_LAZY_FUNCTION(library, ret, name, params, args)                                                          \
    extern "C" ret name params                                                                                         \
    {                                                                                                                  \
        static const auto real = (library).Resolve<decltype(&::name)>(#name);                                          \
        return real args;                                                                                              \
    }
