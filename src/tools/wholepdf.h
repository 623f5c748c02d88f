#pragma once

// The one rule for "a whole PDF", used by everything that places a PDF beside an invoice and by
// the merge program (which compiles this file on its own, without Qt): "%PDF-" at the start, the
// "%%EOF" marker in the last kilobyte, read by qpdf without an error, a warning or a repair, at
// least one page, and every stream of the document decoding in full (the pages' content and the
// pictures, fonts and forms their resources use). Plain C++ over qpdf's C interface: the
// application opens libqpdf on first use, the merge program links it.

#include <cstddef>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <qpdf/qpdf-c.h>

class WholePdfReader
{
public:
    // Whole: the rule above. Structure: all of it but the decoding of the streams, for reading
    // back what was just written from whole PDFs (a write that went wrong cuts or garbles the file,
    // which its structure shows).
    enum class Depth
    {
        Whole,
        Structure,
    };

    explicit WholePdfReader(Depth depth = Depth::Whole);
    ~WholePdfReader();
    WholePdfReader(const WholePdfReader&) = delete;
    WholePdfReader& operator=(const WholePdfReader&) = delete;

    // Reads the file at `path` (links followed). Anything but a regular file (a folder, a FIFO, a
    // device) is refused without waiting. "" when it holds a whole PDF, else why not.
    std::string ReadFile(const std::string& path);
    // The same for `size` bytes at `data`, which stay as they are while this reader lives.
    std::string ReadBytes(const char* data, size_t size);

    // The document read: its pages may be copied from it while this reader lives.
    qpdf_data Handle() const { return m_pdf; }
    // The pages of a whole PDF read.
    int PageCount() const { return m_pages; }
    // The error qpdf holds for the document, else its first warning not taken yet, as a text; ""
    // when neither (after a later step on the document: copying its pages, for instance).
    std::string Fault();

private:
    std::string Check(QPDF_ERROR_CODE read);
    // Decodes every stream reachable from `pending` that is not in `decoded` yet.
    std::string DecodeReachable(std::vector<qpdf_oh> pending, std::set<std::pair<int, int>>& decoded);

    qpdf_data m_pdf = nullptr;
    std::string m_readName;  // what qpdf was handed
    std::string m_shownName; // what the user knows it by
    Depth m_depth;
    int m_pages = 0;
    bool m_used = false;
};

// "" when the file at `path` holds a whole PDF, else why not.
std::string WholePdfFault(const std::string& path);
// The same for bytes in memory.
std::string WholePdfBytesFault(const char* data, size_t size);
