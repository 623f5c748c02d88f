#include "tools/wholepdf/wholepdfmodule.h"

#include <exception>
#include <string>

#include "tools/wholepdf/wholepdfreader.h"

namespace {

template <typename Read> const char* Answer(Read read)
{
    thread_local std::string reason;
    try {
        WholePdfReader reader;
        reason = read(reader);
    } catch (const std::exception& error) {
        reason = error.what();
    }
    return reason.c_str();
}

} // namespace

extern "C" const char* tivra_whole_pdf_file_fault(const char* path)
{
    return Answer([path](WholePdfReader& reader) { return reader.ReadFile(path); });
}

extern "C" const char* tivra_whole_pdf_bytes_fault(const char* data, size_t size)
{
    return Answer([data, size](WholePdfReader& reader) { return reader.ReadBytes(data, size); });
}
