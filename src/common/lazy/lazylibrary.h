#pragma once

#include <mutex>
#include <string>

// A shared library opened the first time one of its functions is called, so that the program
// starts without the dynamic loader mapping it (and the libraries it needs in turn). The library
// is opened by its soname (or a path) with RTLD_NOW | RTLD_LOCAL. A library that cannot be loaded
// (missing, empty, of another architecture) or lacks a function does not end the program: the
// caller gets no function, the cause is said once on stderr and kept (Failure()), and each
// forwarding function returns the failure its library's callers already handle (a null handle, an
// error code), and the texts that library's error functions would give name the library and why.
// The forwarding files beside this one (lazy<library>.cpp) take their sonames from sonames.h,
// which the build writes from the libraries it finds (CMakeLists.txt here).
class LazyLibrary
{
public:
    explicit constexpr LazyLibrary(const char* soname) : soname_(soname) {}
    LazyLibrary(const LazyLibrary&) = delete;
    LazyLibrary& operator=(const LazyLibrary&) = delete;

    // The address of `name` in the library (opening it on the first call), or null when the
    // library or the function cannot be had; thread-safe.
    void* Symbol(const char* name);

    template <typename Function> Function Resolve(const char* name) { return reinterpret_cast<Function>(Symbol(name)); }

    // Why the library or a function of it could not be had, naming it: "cannot load <soname>:
    // <the loader's reason>"; "" while nothing failed. Stays valid as long as the object.
    std::string Failure() const;
    // The same as a C string that stays valid (for the error-text functions of a library).
    const char* FailureText() const;

private:
    void* Handle();
    void Fail(std::string reason);

    const char* soname_;
    std::once_flag opened_;
    void* handle_ = nullptr;
    mutable std::mutex failureLock_;
    // Set once, on the first failure, and never changed after: its text stays where it is.
    std::string failure_;
    bool failed_ = false;
};

// Defines `extern "C" ret name params` forwarding to the library's own `name`, resolved once; when
// it cannot be had, the function returns `failed` (a value of `ret`; for void, anything). The
// library's header must be included first: the definition then has to match its declaration, so
// the compiler checks the signature. Example:
//   TIVRA_LAZY_FUNCTION(libcurl, CURLcode, curl_easy_perform, (CURL * handle), (handle), CURLE_FAILED_INIT)
#define TIVRA_LAZY_FUNCTION(library, ret, name, params, args, failed)                                                  \
    extern "C" ret name params                                                                                         \
    {                                                                                                                  \
        static const auto real = (library).Resolve<decltype(&::name)>(#name);                                          \
        if (!real)                                                                                                     \
            return static_cast<ret>(failed);                                                                           \
        return real args;                                                                                              \
    }
