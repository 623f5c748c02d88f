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

// What reading one PDF may take. An invoice's PDF is a few pages of text with a logo and a few
// embedded fonts: tens or hundreds of kilobytes decoded. The caps leave room for what such a
// document may hold at most (a whole embedded Unicode font is about 23 MB decoded, an A4 page
// scanned at 300 dpi in colour 26 MB) and stop a few hundred bytes from ever becoming gigabytes.
namespace PdfLimits {
// Bytes one step of one stream's filters may put out: the stream once decoded, and every filter of
// a chain on the way (a step that swallows what the step before it puts out counts too).
inline constexpr uint64_t kStreamBytes = uint64_t(32) << 20;
// Bytes every step of every stream of one document may put out together: a few streams at the
// cap above, and at most a fraction of a second of decoding.
inline constexpr uint64_t kDocumentBytes = uint64_t(128) << 20;
// Bytes qpdf reads or decodes before any stream is read: the cross-reference (a table, or
// streams), the trailer, the objects and the object streams they may lie in, all of which it keeps
// in memory as objects (up to about a hundred and thirty bytes of memory for each byte, a list of
// small numbers). An invoice's structure takes some tens of KB, a thousand plain pages some
// hundreds.
inline constexpr uint64_t kStructureBytes = uint64_t(512) << 10;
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
    // `bytes` more of the file read; throws past the structure's cap while that is read.
    void CountRead(uint64_t bytes);
    // `bytes` more put out by a step that has put out `stepBytes` in all (these included). Throws
    // PdfLimitExceeded past a cap, and for every later step once a cap was passed.
    void Count(uint64_t bytes, uint64_t stepBytes);
    // A predictor's row of `bytes`; throws past its cap.
    void CheckRow(uint64_t bytes);
    // Why the document was stopped, in the program's words; "" while no cap was passed.
    const std::string& Refusal() const { return m_refusal; }
    // The bytes every step put out so far.
    uint64_t Decoded() const { return m_decoded; }

private:
    void CountStructure(uint64_t bytes);
    [[noreturn]] void Refuse(std::string reason);

    Phase m_phase = Phase::Structure;
    uint64_t m_decoded = 0;
    uint64_t m_structure = 0;
    std::string m_refusal;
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
