// libcurl, opened on the first transfer instead of at start-up (see lazylibrary.h).
#define CURL_DISABLE_TYPECHECK
#include <cstdarg>

#include <curl/curl.h>

#include "common/lazy/lazylibrary.h"
#include "common/lazy/sonames.h"

#undef curl_easy_setopt
#undef curl_easy_getinfo

namespace {
constinit LazyLibrary libcurl(kSonameCurl);
} // namespace

TIVRA_LAZY_FUNCTION(libcurl, CURLcode, curl_global_init, (long flags), (flags), CURLE_FAILED_INIT)
TIVRA_LAZY_FUNCTION(libcurl, CURL*, curl_easy_init, (), (), nullptr)
TIVRA_LAZY_FUNCTION(libcurl, void, curl_easy_cleanup, (CURL * handle), (handle), 0)
TIVRA_LAZY_FUNCTION(libcurl, CURLcode, curl_easy_perform, (CURL * handle), (handle), CURLE_FAILED_INIT)
TIVRA_LAZY_FUNCTION(libcurl, const char*, curl_easy_strerror, (CURLcode code), (code), libcurl.FailureText())
TIVRA_LAZY_FUNCTION(libcurl, curl_slist*, curl_slist_append, (curl_slist * list, const char* line), (list, line),
                    nullptr)
TIVRA_LAZY_FUNCTION(libcurl, void, curl_slist_free_all, (curl_slist * list), (list), 0)

// The variadic two pass their one argument on as the type the option's number range documents.
extern "C" CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...)
{
    static const auto real = libcurl.Resolve<decltype(&::curl_easy_setopt)>("curl_easy_setopt");
    if (!real)
        return CURLE_FAILED_INIT;
    va_list arguments;
    va_start(arguments, option);
    CURLcode code;
    if (option < CURLOPTTYPE_OBJECTPOINT)
        code = real(handle, option, va_arg(arguments, long));
    else if (option < CURLOPTTYPE_FUNCTIONPOINT)
        code = real(handle, option, va_arg(arguments, void*));
    else if (option < CURLOPTTYPE_OFF_T)
        code = real(handle, option, va_arg(arguments, void (*)()));
    else if (option < CURLOPTTYPE_BLOB)
        code = real(handle, option, va_arg(arguments, curl_off_t));
    else
        code = real(handle, option, va_arg(arguments, void*));
    va_end(arguments);
    return code;
}

extern "C" CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...)
{
    static const auto real = libcurl.Resolve<decltype(&::curl_easy_getinfo)>("curl_easy_getinfo");
    if (!real)
        return CURLE_FAILED_INIT;
    va_list arguments;
    va_start(arguments, info);
    void* out = va_arg(arguments, void*);
    va_end(arguments);
    return real(handle, info, out);
}
