#include "tools/wholepdf/wholepdfreader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/FileInputSource.hh>
#include <qpdf/InputSource.hh>
#include <qpdf/Pl_Discard.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

namespace {

constexpr std::string_view kHeader = "%PDF-";
// The end marker, in the last kilobyte as readers look for it (line ends and blanks may follow):
// a file cut just before it may still read, but it did not end as its writer wrote it.
constexpr std::string_view kEnd = "%%EOF";
constexpr size_t kEndWindow = 1024;

std::string SystemReason(int error)
{
    return std::strerror(error);
}

std::string TooMany(const char* what, size_t cap)
{
    return std::string("prea multe ") + what + " (peste " + std::to_string(cap) + ")";
}

// Reads exactly `size` bytes at `offset`; false on a short read or an error.
bool ReadAt(int fd, char* buffer, size_t size, off_t offset)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = pread(fd, buffer + done, size - done, offset + off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// What the first and the last bytes must show; "" when they do.
std::string FrameFault(std::string_view head, std::string_view tail)
{
    if (head != kHeader)
        return "nu incepe cu %PDF-";
    if (tail.find(kEnd) == std::string_view::npos)
        return "nu se termina cu %%EOF";
    return {};
}

class Fd
{
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return m_fd; }
    int Release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

// The file as qpdf reads it, every byte it reads counted against the document's budget.
class CountedSource final : public InputSource
{
public:
    CountedSource(std::shared_ptr<InputSource> source, PdfDecodeBudget& budget)
        : m_source(std::move(source)), m_budget(budget)
    {
    }

    qpdf_offset_t findAndSkipNextEOL() override
    {
        const qpdf_offset_t from = m_source->tell();
        const qpdf_offset_t found = m_source->findAndSkipNextEOL();
        Saw(from, m_source->tell());
        return found;
    }
    const std::string& getName() const override { return m_source->getName(); }
    qpdf_offset_t tell() override { return m_source->tell(); }
    void seek(qpdf_offset_t offset, int whence) override { m_source->seek(offset, whence); }
    void rewind() override { m_source->rewind(); }
    size_t read(char* buffer, size_t length) override
    {
        last_offset = m_source->tell();
        const size_t got = m_source->read(buffer, length);
        Saw(last_offset, last_offset + qpdf_offset_t(got));
        return got;
    }
    void unreadCh(char ch) override { m_source->unreadCh(ch); }

private:
    // Counts the bytes from `from` to `to`. qpdf reads ahead and steps back (a line of the
    // cross-reference table is read 30 bytes at a time, then its end looked for; an object, 128
    // bytes at a time): what the reads since the last jump saw already is not counted again.
    void Saw(qpdf_offset_t from, qpdf_offset_t to)
    {
        if (to <= from)
            return;
        if (from >= m_seenFrom && from <= m_seenTo) {
            m_budget.CountRead(uint64_t(std::max<qpdf_offset_t>(to - m_seenTo, 0)));
            m_seenTo = std::max(m_seenTo, to);
        } else {
            m_budget.CountRead(uint64_t(to - from));
            m_seenFrom = from;
            m_seenTo = to;
        }
    }

    const std::shared_ptr<InputSource> m_source;
    PdfDecodeBudget& m_budget;
    // The stretch of the file the reads since the last jump went over.
    qpdf_offset_t m_seenFrom = 0;
    qpdf_offset_t m_seenTo = 0;
};

} // namespace

WholePdfReader::WholePdfReader(Depth depth) : m_pdf(std::make_unique<QPDF>()), m_depth(depth)
{
    InstallBoundedPdfFilters();
    m_pdf->setSuppressWarnings(true);
    // A file qpdf could read only by rebuilding its cross-reference table is damaged.
    m_pdf->setAttemptRecovery(false);
}

std::string WholePdfReader::ReadFile(const std::string& path)
{
    if (m_used)
        return "cititorul a mai fost folosit";
    m_used = true;
    // Opened without waiting (a FIFO would block until a writer comes) and checked before qpdf
    // sees it; qpdf then reads this very file, not whatever the name may point to by then.
    Fd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.Get() < 0)
        return SystemReason(errno);
    struct stat info = {};
    if (fstat(fd.Get(), &info) != 0)
        return SystemReason(errno);
    if (!S_ISREG(info.st_mode))
        return S_ISDIR(info.st_mode) ? "este un folder" : "nu este un fisier obisnuit";
    const size_t size = size_t(info.st_size);
    if (size < kHeader.size())
        return size == 0 ? "fisierul este gol" : "nu incepe cu %PDF-";
    std::string head(kHeader.size(), '\0');
    std::string tail(std::min(size, kEndWindow), '\0');
    errno = 0;
    if (!ReadAt(fd.Get(), head.data(), head.size(), 0) ||
        !ReadAt(fd.Get(), tail.data(), tail.size(), off_t(size - tail.size())))
        return errno != 0 ? SystemReason(errno) : std::string("fisierul s-a scurtat in timpul citirii");
    if (std::string fault = FrameFault(head, tail); !fault.empty())
        return fault;
    FILE* file = fdopen(fd.Get(), "rb");
    if (!file)
        return SystemReason(errno);
    fd.Release();
    // qpdf names the file in what it says as the caller named it.
    return Read(std::make_shared<FileInputSource>(path.c_str(), file, true));
}

std::string WholePdfReader::ReadBytes(const char* data, size_t size)
{
    if (m_used)
        return "cititorul a mai fost folosit";
    m_used = true;
    if (size == 0)
        return "fisierul este gol";
    const std::string_view bytes(data, size);
    if (std::string fault =
            FrameFault(bytes.substr(0, kHeader.size()), bytes.substr(size - std::min(size, kEndWindow)));
        !fault.empty())
        return fault;
    // The bytes are read where they are (the buffer wraps them, the source owns only the buffer).
    auto* buffer = new Buffer(reinterpret_cast<unsigned char*>(const_cast<char*>(data)), size);
    return Read(std::make_shared<BufferInputSource>("pdf", buffer, true));
}

std::string WholePdfReader::Fault()
{
    if (!m_budget.Refusal().empty())
        return m_budget.Refusal();
    if (!m_pdf->anyWarnings())
        return {};
    // The first says why; those after it tell what followed from it.
    return m_pdf->getWarnings().front().what();
}

std::string WholePdfReader::Read(std::shared_ptr<InputSource> source)
{
    // What qpdf reads and decodes from here on counts against this document's caps; what the merge
    // program wrote itself is read back without them (it may be many documents long).
    std::optional<PdfDecodeScope> scope;
    if (m_depth == Depth::Whole) {
        scope.emplace(m_budget);
        source = std::make_shared<CountedSource>(std::move(source), m_budget);
    }
    std::string fault;
    try {
        m_pdf->processInputSource(std::move(source));
        fault = Check();
    } catch (const std::exception& error) {
        // A failed step often only says that it failed, and the warning before it why.
        fault = Fault();
        if (fault.empty())
            fault = error.what();
    }
    if (!fault.empty())
        m_pages.clear();
    return fault;
}

std::string WholePdfReader::Check()
{
    if (std::string fault = Fault(); !fault.empty())
        return fault;
    QPDFPageDocumentHelper pages(*m_pdf);
    if (m_depth == Depth::Whole) {
        if (m_pdf->getXRefTable().size() > PdfLimits::kObjects)
            return TooMany("obiecte", PdfLimits::kObjects);
        if (std::string fault = PageTreeFault(); !fault.empty())
            return fault;
        // Resources a page takes from the page tree become its own, as the merge copies pages.
        pages.pushInheritedAttributesToPage();
        if (std::string fault = Fault(); !fault.empty())
            return fault;
    }
    for (QPDFPageObjectHelper& page : pages.getAllPages())
        m_pages.push_back(page.getObjectHandle());
    if (std::string fault = Fault(); !fault.empty())
        return fault;
    if (m_pages.empty())
        return "documentul nu are nicio pagina";
    if (m_depth == Depth::Structure)
        return {};
    std::vector<QPDFObjectHandle> streams;
    if (std::string fault = WalkObjects(streams); !fault.empty())
        return fault;
    // Every object is read by now: from here on qpdf decodes only the streams asked for.
    m_budget.SetPhase(PdfDecodeBudget::Phase::Streams);
    for (QPDFObjectHandle& stream : streams) {
        // Lossless filters only: JPEG data is handed on as it is by every writer, and decoding
        // it would take the memory its header claims. What the filters put out is dropped.
        Pl_Discard dropped;
        const bool decoded = stream.pipeStreamData(&dropped, nullptr, 0, qpdf_dl_specialized);
        if (std::string fault = Fault(); !fault.empty())
            return fault;
        if (!decoded)
            return "un flux nu poate fi decodat";
    }
    return {};
}

std::string WholePdfReader::PageTreeFault()
{
    std::vector<QPDFObjectHandle> pending{m_pdf->getRoot().getKey("/Pages")};
    std::set<QPDFObjGen> seen;
    size_t nodes = 0;
    int leaves = 0;
    bool top = true;
    while (!pending.empty()) {
        QPDFObjectHandle node = std::move(pending.back());
        pending.pop_back();
        if (node.isIndirect() && !seen.insert(node.getObjGen()).second)
            return "arborele paginilor trece de doua ori prin acelasi nod";
        if (++nodes > PdfLimits::kObjects)
            return TooMany("obiecte", PdfLimits::kObjects);
        // The top of the tree holds pages; below it, a node holds pages when it has /Kids.
        const bool inner = std::exchange(top, false) || (node.isDictionary() && node.hasKey("/Kids"));
        if (!inner) {
            if (++leaves > PdfLimits::kPages)
                return TooMany("pagini", PdfLimits::kPages);
            continue;
        }
        if (node.isDictionary())
            if (QPDFObjectHandle kids = node.getKey("/Kids"); kids.isArray())
                for (QPDFObjectHandle kid : kids.aitems())
                    pending.push_back(kid);
        if (std::string fault = Fault(); !fault.empty())
            return fault;
    }
    return {};
}

std::string WholePdfReader::WalkObjects(std::vector<QPDFObjectHandle>& streams)
{
    // From every page, up the page tree as well: whatever a page reaches is copied with it.
    std::vector<QPDFObjectHandle> pending(m_pages.rbegin(), m_pages.rend());
    const auto reach = [&pending](QPDFObjectHandle item) {
        if (item.isIndirect() || item.isDictionary() || item.isArray())
            pending.push_back(item);
    };
    std::set<QPDFObjGen> seen;
    size_t walked = 0;
    while (!pending.empty()) {
        QPDFObjectHandle object = std::move(pending.back());
        pending.pop_back();
        if (object.isIndirect() && !seen.insert(object.getObjGen()).second)
            continue;
        if (++walked > PdfLimits::kObjects)
            return TooMany("obiecte", PdfLimits::kObjects);
        if (object.isStream()) {
            streams.push_back(object);
            reach(object.getDict());
        } else if (object.isDictionary()) {
            for (auto item : object.ditems())
                reach(item.second);
        } else if (object.isArray()) {
            for (QPDFObjectHandle item : object.aitems())
                reach(item);
        }
        // Also an object that could not be read (it then stands as null, with a warning).
        if (std::string fault = Fault(); !fault.empty())
            return fault;
    }
    return {};
}
