#include "tools/wholepdf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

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

private:
    int m_fd;
};

} // namespace

WholePdfReader::WholePdfReader(Depth depth) : m_pdf(qpdf_init()), m_depth(depth)
{
    qpdf_silence_errors(m_pdf);
    qpdf_set_suppress_warnings(m_pdf, QPDF_TRUE);
    // A file qpdf could read only by rebuilding its cross-reference table is damaged.
    qpdf_set_attempt_recovery(m_pdf, QPDF_FALSE);
}

WholePdfReader::~WholePdfReader()
{
    qpdf_cleanup(&m_pdf);
}

std::string WholePdfReader::ReadFile(const std::string& path)
{
    if (m_used)
        return "cititorul a mai fost folosit";
    m_used = true;
    // Opened without waiting (a FIFO would block until a writer comes) and checked before qpdf
    // sees it; qpdf then opens this very file through the descriptor, not whatever the name may
    // point to by then.
    const Fd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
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
    m_readName = "/proc/self/fd/" + std::to_string(fd.Get());
    m_shownName = path;
    return Check(qpdf_read(m_pdf, m_readName.c_str(), ""));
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
    m_readName = m_shownName = "pdf";
    return Check(qpdf_read_memory(m_pdf, m_readName.c_str(), data, size, ""));
}

std::string WholePdfReader::Fault()
{
    // A failed step leaves an error that often only says that it failed, and before it the warning
    // that says why: the warning is told when there is one.
    qpdf_error error = qpdf_has_error(m_pdf) ? qpdf_get_error(m_pdf) : nullptr;
    if (qpdf_more_warnings(m_pdf))
        error = qpdf_next_warning(m_pdf);
    if (!error)
        return {};
    std::string text = qpdf_get_error_full_text(m_pdf, error);
    // qpdf names the file as it was handed over; the user knows it by its own name.
    if (m_readName != m_shownName)
        for (size_t at = text.find(m_readName); at != std::string::npos;
             at = text.find(m_readName, at + m_shownName.size()))
            text.replace(at, m_readName.size(), m_shownName);
    return text;
}

std::string WholePdfReader::Check(QPDF_ERROR_CODE read)
{
    if (std::string reason = Fault(); !reason.empty() || (read & QPDF_ERRORS))
        return reason.empty() ? std::string("nu poate fi citit ca PDF") : reason;
    const int pages = qpdf_get_num_pages(m_pdf);
    if (std::string reason = Fault(); !reason.empty() || pages < 0)
        return reason.empty() ? std::string("paginile nu pot fi citite") : reason;
    if (pages == 0)
        return "documentul nu are nicio pagina";
    if (m_depth == Depth::Structure) {
        m_pages = pages;
        return {};
    }
    // Resources a page takes from the page tree become its own, so that each page's are found on it.
    qpdf_push_inherited_attributes_to_page(m_pdf);
    if (std::string reason = Fault(); !reason.empty())
        return reason;
    std::set<std::pair<int, int>> decoded;
    for (int page = 0; page < pages; ++page) {
        const qpdf_oh handle = qpdf_get_page_n(m_pdf, size_t(page));
        if (std::string reason = DecodeReachable(
                {qpdf_oh_get_key(m_pdf, handle, "/Contents"), qpdf_oh_get_key(m_pdf, handle, "/Resources")}, decoded);
            !reason.empty())
            return reason;
        qpdf_oh_release_all(m_pdf);
    }
    m_pages = pages;
    return {};
}

std::string WholePdfReader::DecodeReachable(std::vector<qpdf_oh> pending, std::set<std::pair<int, int>>& decoded)
{
    while (!pending.empty()) {
        const qpdf_oh object = pending.back();
        pending.pop_back();
        if (qpdf_oh_is_indirect(m_pdf, object) &&
            !decoded.emplace(qpdf_oh_get_object_id(m_pdf, object), qpdf_oh_get_generation(m_pdf, object)).second)
            continue;
        if (qpdf_oh_is_stream(m_pdf, object)) {
            // Lossless filters only: JPEG data is handed on as it is by every writer, and decoding
            // it would take the memory its header claims.
            unsigned char* data = nullptr;
            size_t size = 0;
            const QPDF_ERROR_CODE read =
                qpdf_oh_get_stream_data(m_pdf, object, qpdf_dl_specialized, nullptr, &data, &size);
            std::free(data);
            if (std::string reason = Fault(); !reason.empty() || (read & QPDF_ERRORS))
                return reason.empty() ? std::string("un flux nu poate fi decodat") : reason;
            pending.push_back(qpdf_oh_get_dict(m_pdf, object));
        } else if (qpdf_oh_is_dictionary(m_pdf, object)) {
            std::vector<std::string> keys;
            qpdf_oh_begin_dict_key_iter(m_pdf, object);
            while (qpdf_oh_dict_more_keys(m_pdf))
                keys.emplace_back(qpdf_oh_dict_next_key(m_pdf));
            // Up the page tree lies every other page: each page is walked from its own entries.
            for (const std::string& key : keys)
                if (key != "/Parent")
                    pending.push_back(qpdf_oh_get_key(m_pdf, object, key.c_str()));
        } else if (qpdf_oh_is_array(m_pdf, object)) {
            const int count = qpdf_oh_get_array_n_items(m_pdf, object);
            for (int i = 0; i < count; ++i)
                pending.push_back(qpdf_oh_get_array_item(m_pdf, object, i));
        }
        // Also an object that could not be read (it then stands as null, with a warning).
        if (std::string reason = Fault(); !reason.empty())
            return reason;
    }
    return {};
}

std::string WholePdfFault(const std::string& path)
{
    WholePdfReader reader;
    return reader.ReadFile(path);
}

std::string WholePdfBytesFault(const char* data, size_t size)
{
    WholePdfReader reader;
    return reader.ReadBytes(data, size);
}
