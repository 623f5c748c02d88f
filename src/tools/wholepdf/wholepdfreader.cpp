#include "tools/wholepdf/wholepdfreader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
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
        Saw(from, m_source->tell(), nullptr);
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
        Saw(last_offset, last_offset + qpdf_offset_t(got), reinterpret_cast<const unsigned char*>(buffer));
        return got;
    }
    void unreadCh(char ch) override { m_source->unreadCh(ch); }

private:
    // Counts the bytes from `from` to `to`, found at `data` (null when not at hand), but those
    // counted before: qpdf reads ahead and steps back, and reads a part again (a line of the
    // cross-reference table 30 bytes at a time, then its end looked for; an object 128 bytes at a
    // time, the next object from the end of the one before).
    void Saw(qpdf_offset_t from, qpdf_offset_t to, const unsigned char* data)
    {
        while (from < to) {
            // The first stretch counted that ends after `from`.
            auto next = m_counted.upper_bound(from);
            if (next != m_counted.begin() && std::prev(next)->second > from)
                next = std::prev(next);
            if (next != m_counted.end() && next->first <= from) {
                // `from` was counted: on past that stretch.
                const qpdf_offset_t end = std::min(next->second, to);
                if (data)
                    data += end - from;
                from = end;
                continue;
            }
            const qpdf_offset_t end = next == m_counted.end() ? to : std::min(next->first, to);
            m_budget.CountRead(data, uint64_t(end - from));
            Add(from, end);
            if (data)
                data += end - from;
            from = end;
        }
    }

    // [from, to) counted: joined with the stretches it touches.
    void Add(qpdf_offset_t from, qpdf_offset_t to)
    {
        auto at = m_counted.lower_bound(from);
        if (at != m_counted.begin() && std::prev(at)->second >= from) {
            at = std::prev(at);
            from = at->first;
        }
        while (at != m_counted.end() && at->first <= to) {
            to = std::max(to, at->second);
            at = m_counted.erase(at);
        }
        m_counted.emplace(from, to);
    }

    const std::shared_ptr<InputSource> m_source;
    PdfDecodeBudget& m_budget;
    // The stretches of the file counted, apart: start to end.
    std::map<qpdf_offset_t, qpdf_offset_t> m_counted;
};

// What tells a file from another that took its name, or from itself changed.
struct FileIdentity
{
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec changed = {};

    explicit FileIdentity(const struct stat& info)
        : device(info.st_dev), inode(info.st_ino), size(info.st_size), changed(info.st_mtim)
    {
    }
    bool operator==(const FileIdentity& other) const
    {
        return device == other.device && inode == other.inode && size == other.size &&
               changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

// Why the text of a warning or an error of qpdf, without the file's name (the caller names it).
std::string QpdfText(const QPDFExc& error)
{
    std::string where;
    if (!error.getObject().empty())
        where = error.getObject();
    if (error.getFilePosition() > 0)
        where += (where.empty() ? "" : ", ") + std::string("offset ") + std::to_string(error.getFilePosition());
    return where.empty() ? error.getMessageDetail() : where + ": " + error.getMessageDetail();
}

} // namespace

// A regular file as qpdf reads it: through a cache of its own (one system call a block, not one
// for every few bytes), by offset. With a PdfOpenFiles, it may be closed between reads and opened
// again by its name, then refused unless the same file, unchanged, is found there.
class PdfFileSource final : public InputSource
{
public:
    PdfFileSource(std::string path, int fd, const struct stat& info, PdfOpenFiles* openFiles)
        : m_path(std::move(path)), m_fd(fd), m_identity(info), m_openFiles(openFiles)
    {
        if (m_openFiles)
            m_openFiles->Used(this);
    }
    ~PdfFileSource() override
    {
        if (m_openFiles)
            m_openFiles->Forget(this);
        Close();
    }

    // Why the file could not be read when it was needed again; "" when it could.
    const std::string& Failure() const { return m_failure; }
    // The file closed and its cache let go (many sources may wait closed for their turn).
    void Close()
    {
        if (m_fd >= 0)
            close(std::exchange(m_fd, -1));
        m_cacheSize = 0;
        std::vector<char>().swap(m_cache);
    }

    qpdf_offset_t findAndSkipNextEOL() override
    {
        // As qpdf's own sources: the offset of the next end of line, the file left after it (and
        // after any further ends of line).
        char buffer[4096];
        for (;;) {
            const qpdf_offset_t at = m_offset;
            const size_t got = read(buffer, sizeof buffer);
            if (got == 0)
                return m_offset;
            const char* end = std::find_if(buffer, buffer + got, [](char c) { return c == '\r' || c == '\n'; });
            if (end == buffer + got)
                continue;
            const qpdf_offset_t result = at + (end - buffer);
            m_offset = result + 1;
            char c = 0;
            while (read(&c, 1) == 1) {
                if (c != '\r' && c != '\n') {
                    unreadCh(c);
                    break;
                }
            }
            return result;
        }
    }
    const std::string& getName() const override { return m_path; }
    qpdf_offset_t tell() override { return m_offset; }
    void seek(qpdf_offset_t offset, int whence) override
    {
        const qpdf_offset_t base = whence == SEEK_SET   ? 0
                                   : whence == SEEK_CUR ? m_offset
                                                        : qpdf_offset_t(m_identity.size);
        if (offset < 0 && base < -offset)
            throw std::runtime_error(m_path + ": seek before the start of the file");
        m_offset = base + offset;
    }
    void rewind() override { m_offset = 0; }
    size_t read(char* buffer, size_t length) override
    {
        last_offset = m_offset;
        size_t done = 0;
        while (done < length) {
            if (m_offset < m_cacheFrom || m_offset >= m_cacheFrom + qpdf_offset_t(m_cacheSize)) {
                if (!Fill())
                    break;
            }
            const size_t at = size_t(m_offset - m_cacheFrom);
            const size_t part = std::min(length - done, m_cacheSize - at);
            std::memcpy(buffer + done, m_cache.data() + at, part);
            done += part;
            m_offset += qpdf_offset_t(part);
        }
        return done;
    }
    void unreadCh(char) override
    {
        if (m_offset > 0)
            --m_offset;
    }

private:
    static constexpr size_t kBlock = 64 * 1024;

    // The block at the offset read into the cache; false at the end of the file.
    bool Fill()
    {
        Open();
        m_cache.resize(kBlock);
        m_cacheFrom = m_offset;
        m_cacheSize = 0;
        for (;;) {
            const ssize_t n = pread(m_fd, m_cache.data(), m_cache.size(), off_t(m_offset));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                Fail(SystemReason(errno));
            m_cacheSize = size_t(n);
            return n > 0;
        }
    }

    void Open()
    {
        if (m_fd < 0) {
            Fd fd(open(m_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
            if (fd.Get() < 0)
                Fail("fisierul nu mai poate fi deschis: " + SystemReason(errno));
            struct stat info = {};
            if (fstat(fd.Get(), &info) != 0)
                Fail(SystemReason(errno));
            if (!(FileIdentity(info) == m_identity))
                Fail("fisierul s-a schimbat in timpul citirii");
            m_fd = fd.Release();
        }
        if (m_openFiles)
            m_openFiles->Used(this);
    }

    [[noreturn]] void Fail(const std::string& why)
    {
        if (m_failure.empty())
            m_failure = why;
        throw std::runtime_error(why);
    }

    const std::string m_path;
    int m_fd;
    const FileIdentity m_identity;
    PdfOpenFiles* const m_openFiles;
    std::string m_failure;
    qpdf_offset_t m_offset = 0;
    std::vector<char> m_cache;
    qpdf_offset_t m_cacheFrom = 0;
    size_t m_cacheSize = 0;
};

void PdfOpenFiles::Used(PdfFileSource* source)
{
    const auto found = std::find(m_open.begin(), m_open.end(), source);
    if (found != m_open.end())
        m_open.erase(found);
    m_open.push_back(source);
    while (m_open.size() > std::max<size_t>(m_limit, 1)) {
        m_open.front()->Close();
        m_open.erase(m_open.begin());
    }
}

void PdfOpenFiles::Forget(PdfFileSource* source)
{
    m_open.erase(std::remove(m_open.begin(), m_open.end(), source), m_open.end());
}

WholePdfReader::WholePdfReader(Depth depth) : m_pdf(std::make_unique<QPDF>()), m_depth(depth)
{
    InstallBoundedPdfFilters();
    m_pdf->setSuppressWarnings(true);
    // A file qpdf could read only by rebuilding its cross-reference table is damaged.
    m_pdf->setAttemptRecovery(false);
}

std::string WholePdfReader::ReadFile(const std::string& path, PdfOpenFiles* openFiles)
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
    // qpdf names the file in what it says as the caller named it.
    m_file = std::make_shared<PdfFileSource>(path, fd.Release(), info, openFiles);
    return Read(m_file);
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
    if (m_file && !m_file->Failure().empty())
        return m_file->Failure();
    if (!m_pdf->anyWarnings())
        return m_budget.Broken();
    // The first says why; those after it tell what followed from it.
    const std::string qpdf = " (qpdf: " + QpdfText(m_pdf->getWarnings().front()) + ")";
    return (m_budget.Broken().empty() ? std::string("documentul PDF este deteriorat") : m_budget.Broken()) + qpdf;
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
    } catch (const QPDFExc& error) {
        // A failed step often only says that it failed, and the warning before it why.
        fault = Fault();
        if (fault.empty())
            fault = "documentul PDF este deteriorat (qpdf: " + QpdfText(error) + ")";
    } catch (const std::exception& error) {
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
