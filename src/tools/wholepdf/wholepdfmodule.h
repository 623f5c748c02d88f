#pragma once

// The whole-PDF rule (wholepdfreader.h) as the application reaches it: a module of ours,
// libtivra-wholepdf.so beside the executable, that links libqpdf's C++ interface and is opened the
// first time a PDF is checked (tools/wholepdf.cpp forwards to it through LazyLibrary), so that the
// program starts without libqpdf and what it pulls in. Plain C functions, for dlsym.

#include <cstddef>

extern "C" {
// Why the file at `path` holds no whole PDF; "" when it holds one. The text stays valid until the
// next call on the same thread.
const char* tivra_whole_pdf_file_fault(const char* path);
// The same for `size` bytes at `data`.
const char* tivra_whole_pdf_bytes_fault(const char* data, size_t size);
}
