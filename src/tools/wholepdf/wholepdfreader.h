#pragma once

// The one rule for "a whole PDF", for everything that places a PDF beside an invoice and for the
// merge program: "%PDF-" at the start, the "%%EOF" marker in the last kilobyte, read by qpdf
// without an error, a warning or a repair, at least one page, and every stream the pages reach
// (their content and the pictures, fonts, forms and annotations they use) decoding in full through
// the lossless filters. Bounded whatever the file holds: the decoding streams and stops at the caps
// of pdffilters.h, what qpdf reads of the file to make objects of is counted as it reads it, the
// pages and the objects are counted, and a document past a cap is refused with the cap it passed. Plain C++ on qpdf's
// C++ interface: the merge program compiles it in; the application reaches it through the module of wholepdfmodule.h,
// opened on first use.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <qpdf/InputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "tools/wholepdf/pdffilters.h"

namespace PdfLimits {
// Pages of one document: a manual has some thousands, the merge of a month's invoices as many.
inline constexpr int kPages = 20000;
// Objects of one document, those its cross-reference names and those walked (each indirect object
// and each dictionary or array reached): qpdf holds about a kilobyte for each, so 200 MB at most.
inline constexpr size_t kObjects = 200000;
} // namespace PdfLimits

class PdfFileSource;

// The files the readers that share it keep open, at most `limit` at once: past it, the one used
// least recently is closed, and opened again when read again (and refused then unless it is still
// the very file that was read: same inode, size and time of change). For reading more documents
// than the process may keep files open, all of them alive, as the merge program does.
class PdfOpenFiles
{
public:
    explicit PdfOpenFiles(size_t limit) : m_limit(limit) {}
    PdfOpenFiles(const PdfOpenFiles&) = delete;
    PdfOpenFiles& operator=(const PdfOpenFiles&) = delete;

private:
    friend class PdfFileSource;
    // `source` has just opened its file (or read from it): it is the most recent, others may close.
    void Used(PdfFileSource* source);
    void Forget(PdfFileSource* source);

    const size_t m_limit;
    std::vector<PdfFileSource*> m_open; // the least recent first
};

class WholePdfReader
{
public:
    // Whole: the rule above. Structure: the file read and its pages found, no stream decoded and
    // no cap, for reading back what the merge program just wrote from whole PDFs, however many (a
    // write that went wrong cuts or garbles the file, which its structure shows).
    enum class Depth
    {
        Whole,
        Structure,
    };

    explicit WholePdfReader(Depth depth = Depth::Whole);
    WholePdfReader(const WholePdfReader&) = delete;
    WholePdfReader& operator=(const WholePdfReader&) = delete;

    // Reads the file at `path` (links followed). Anything but a regular file (a folder, a FIFO, a
    // device) is refused without waiting. "" when it holds a whole PDF, else why not. With
    // `openFiles`, the file is kept open only as that allows (it outlives this reader).
    std::string ReadFile(const std::string& path, PdfOpenFiles* openFiles = nullptr);
    // The same for `size` bytes at `data`, which stay as they are while this reader lives.
    std::string ReadBytes(const char* data, size_t size);

    // The document read: its pages may be copied from it while this reader lives.
    QPDF& Document() { return *m_pdf; }
    // The pages of a whole PDF read, in order.
    const std::vector<QPDFObjectHandle>& Pages() const { return m_pages; }
    int PageCount() const { return int(m_pages.size()); }
    // The bytes the filters put out while reading it, every step of every stream counted.
    uint64_t DecodedBytes() const { return m_budget.Decoded(); }
    // Why the document is not whole, as far as a later step on it shows (copying its pages, for
    // instance): a cap passed, the file gone or changed, a stream that does not decode, or qpdf's
    // first warning, in the program's words (qpdf's own after them); "" when none.
    std::string Fault();

private:
    // Reads the document from `source` and checks it.
    std::string Read(std::shared_ptr<InputSource> source);
    std::string Check();
    // The page tree walked as qpdf walks it, counting: a tree too large, or one that passes twice
    // through a node (which qpdf would walk again and again), is refused before qpdf walks it.
    std::string PageTreeFault();
    // Every object reachable from the pages, the page tree included; the streams among them in
    // `streams`.
    std::string WalkObjects(std::vector<QPDFObjectHandle>& streams);

    PdfDecodeBudget m_budget;
    // The file read, when read from a file; it lives as long as the document.
    std::shared_ptr<PdfFileSource> m_file;
    std::unique_ptr<QPDF> m_pdf;
    Depth m_depth;
    std::vector<QPDFObjectHandle> m_pages;
    bool m_used = false;
};
