#pragma once

// The lossless PDF filters (Flate, LZW, RunLength, ASCIIHex, ASCII85, with the PNG and TIFF
// predictors) as qpdf decodes them for this process once InstallBoundedPdfFilters has run: every
// decoder streams (it holds a chunk of output, or a predictor's row, never a whole stream), and
// every step of a chain of filters counts what it puts out against the budget of the document being
// read on this thread (PdfDecodeScope), past whose caps it stops. qpdf decodes through them
// wherever it decodes: the streams the whole-PDF rule reads, but also the cross-reference streams
// and object streams it reads for itself, and its writer. Without a budget (a writer, for
// instance) they decode as qpdf's own filters would, without caps.

#include <cstdint>
#include <stdexcept>
#include <string>

// What reading one PDF may take, set from what the reading costs rather than from what an invoice
// holds: a document within the caps is read in about a second and 200 MB. Decoding streams keeps
// memory flat whatever a stream holds (every decoder streams); its time grows with the bytes put
// out, some 300 MB a second for Flate with a predictor. What qpdf makes objects of stays in memory:
// up to 260 bytes for each item it reads (a number in a long list), about 140 for those of an
// ordinary page.
namespace PdfLimits {
// Bytes one step of one stream's filters may put out: an A4 page scanned at 600 dpi in grey is
// 35 MB, in colour 104 MB.
inline constexpr uint64_t kStreamBytes = uint64_t(128) << 20;
// Bytes every step of every stream of one document may put out together: five A4 pages scanned at
// 300 dpi in colour are 131 MB. A predictor's row is counted with the filter before it, whose output
// it only rewrites.
inline constexpr uint64_t kDocumentBytes = uint64_t(256) << 20;
// Bytes qpdf reads or decodes before any stream is read: the cross-reference (a table, or streams),
// the trailer, the objects and the object streams they may lie in.
inline constexpr uint64_t kStructureBytes = uint64_t(32) << 20;
// Items among those bytes (numbers, names, keywords, the openings of arrays and dictionaries: each
// becomes an object in memory): an invoice of a page with its embedded font takes some 250, a page
// of a long document as many.
inline constexpr uint64_t kStructureItems = 800000;
// One row of a predictor, held twice: a row of a megabyte is a picture 87,000 pixels wide.
inline constexpr uint64_t kRowBytes = uint64_t(1) << 20;
} // namespace PdfLimits

// Thrown by a filter that meets a cap; its text says which, in the program's words.
class PdfLimitExceeded : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// What the filters decoded for one document, counted against the caps above.
class PdfDecodeBudget
{
public:
    // Structure: qpdf reads the cross-reference and the objects (what it decodes then are
    // cross-reference and object streams). Streams: the streams are read on purpose.
    enum class Phase
    {
        Structure,
        Streams,
    };

    void SetPhase(Phase phase) { m_phase = phase; }
    // `size` more bytes of the file read, at `data` (null: not at hand, counted as items at most);
    // throws past the structure's caps while that is read.
    void CountRead(const unsigned char* data, uint64_t size);
    // `size` more bytes at `data` put out by a step that has put out `stepBytes` in all (these
    // included). Throws PdfLimitExceeded past a cap, and for every later step once a cap was passed.
    void Count(const unsigned char* data, uint64_t size, uint64_t stepBytes);
    // A predictor's row of `bytes`; throws past its cap.
    void CheckRow(uint64_t bytes);
    // Why the document was stopped, in the program's words; "" while no cap was passed.
    const std::string& Refusal() const { return m_refusal; }
    // The first stream that did not decode: why, in the program's words; "" while none.
    void NoteBroken(const std::string& why);
    const std::string& Broken() const { return m_broken; }
    // The bytes every step put out so far.
    uint64_t Decoded() const { return m_decoded; }

private:
    void CountStructure(const unsigned char* data, uint64_t size);
    [[noreturn]] void Refuse(std::string reason);

    Phase m_phase = Phase::Structure;
    uint64_t m_decoded = 0;
    uint64_t m_structure = 0;
    uint64_t m_items = 0;
    // Whether the last byte counted ended an item (a blank or a delimiter), for the next count.
    bool m_between = true;
    std::string m_refusal;
    std::string m_broken;
};

// The budget this thread's filters count against while the scope lives (scopes nest).
class PdfDecodeScope
{
public:
    explicit PdfDecodeScope(PdfDecodeBudget& budget);
    ~PdfDecodeScope();
    PdfDecodeScope(const PdfDecodeScope&) = delete;
    PdfDecodeScope& operator=(const PdfDecodeScope&) = delete;

private:
    PdfDecodeBudget* m_outer;
};

// Puts the filters above in the place of qpdf's own, for the whole process; once.
void InstallBoundedPdfFilters();
