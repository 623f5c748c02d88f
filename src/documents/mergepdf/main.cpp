// MergePDF <folder> <output>: writes one PDF made of the pages of every PDF file of <folder>,
// taken in the order of their names, to <output>. The output itself is never one of the inputs,
// so running it again over the same folder does not merge the previous result.
//
// Exit codes: 0 written; 1 an input is no whole PDF (nothing written); 2 wrong arguments; 3 no
// PDF in the folder (nothing written); 4 the output could not be written. Every failure is told
// on stderr with its cause.
//
// An input counts by the same rule as a PDF placed beside an invoice (tools/wholepdf/). Every input
// is read whole before the output is written, and its pages are copied from it then: however many
// there are, a few of their files are open at once (the others are opened again when their pages
// are copied, and refused if they vanished or changed since). The
// output is written beside under "<output>.part", every write and the close checked, synced, read
// back as a PDF of all the pages, and only then renamed over <output> (the folder synced as well):
// an older output stays as it was until the new one is whole, and the ".part" goes on any failure.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "tools/wholepdf/wholepdfreader.h"

namespace fs = std::filesystem;

namespace {

// Input files open at once: a small part of the 1,024 a desktop session allows a process, and
// enough for the writer, which copies the pages in the order of the inputs, to find the one it
// reads open.
constexpr size_t kOpenInputs = 16;

bool IsPdfName(const fs::path& path)
{
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext == ".pdf";
}

bool SameFile(const fs::path& a, const fs::path& b)
{
    std::error_code ec;
    const bool same = fs::equivalent(a, b, ec);
    return !ec && same;
}

// The merged document, empty at first.
class MergedPdf
{
public:
    MergedPdf()
    {
        m_pdf.setSuppressWarnings(true);
        m_pdf.emptyPDF();
    }
    QPDF& Document() { return m_pdf; }

    // qpdf's first warning, as a text; "" when none.
    std::string Fault() { return m_pdf.anyWarnings() ? m_pdf.getWarnings().front().what() : std::string(); }

private:
    QPDF m_pdf;
};

std::string SystemReason(int error)
{
    return std::strerror(error);
}

// Writes `size` bytes to `fd`, short writes continued. False, errno telling why, on failure.
bool WriteAll(int fd, const unsigned char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

// `size` bytes into the file at `path`, on the disk before the call returns; "" or the cause.
// `created` tells whether a file of ours stands at `path` now (to be removed on a failure).
std::string WriteSynced(const fs::path& path, const unsigned char* data, size_t size, bool& created)
{
    // Not through a link left at that name, nor into anything but a file: what is written is ours.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return SystemReason(errno);
    created = true;
    if (!WriteAll(fd, data, size) || fsync(fd) != 0) {
        const int error = errno;
        close(fd);
        return SystemReason(error);
    }
    if (close(fd) != 0)
        return SystemReason(errno);
    return {};
}

// The folder's entries on the disk (a rename in it, for instance); "" or the cause.
std::string SyncFolder(const fs::path& folder)
{
    const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return SystemReason(errno);
    const int synced = fsync(fd);
    const int error = errno;
    close(fd);
    return synced == 0 ? std::string() : SystemReason(error);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "Utilizare: MergePDF <folder> <fisier PDF rezultat>\n");
        return 2;
    }
    const fs::path folder = argv[1];
    const fs::path output = argv[2];

    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        std::fprintf(stderr, "Folderul %s nu exista\n", folder.string().c_str());
        return 2;
    }

    std::vector<fs::path> inputs;
    // Whatever bears a PDF's name is an input: one that is no file (a folder, a FIFO) is refused by
    // the rule, named, rather than left out of the merge unsaid.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
        if (!IsPdfName(entry.path()))
            continue;
        if (entry.path() == output || SameFile(entry.path(), output))
            continue;
        inputs.push_back(entry.path());
    }
    if (ec) {
        std::fprintf(stderr, "Folderul %s nu poate fi citit: %s\n", folder.string().c_str(), ec.message().c_str());
        return 2;
    }
    std::sort(inputs.begin(), inputs.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
    if (inputs.empty()) {
        std::fprintf(stderr, "Niciun fisier PDF in %s\n", folder.string().c_str());
        return 3;
    }

    const auto unreadable = [](const fs::path& input, const std::string& reason) {
        std::fprintf(stderr, "Fisierul %s nu poate fi citit: %s\n", input.filename().string().c_str(), reason.c_str());
        return 1;
    };
    const auto unwritable = [&output](const std::string& reason) {
        std::fprintf(stderr, "Fisierul %s nu poate fi scris: %s\n", output.string().c_str(), reason.c_str());
        return 4;
    };

    // The sources live until the output is written: their pages are copied from them then. Their
    // files stay open only a few at a time, well within what a process may open.
    PdfOpenFiles openFiles(kOpenInputs);
    std::vector<std::unique_ptr<WholePdfReader>> sources;
    MergedPdf merged;
    QPDFPageDocumentHelper mergedPages(merged.Document());
    int pages = 0;
    for (const fs::path& input : inputs) {
        auto source = std::make_unique<WholePdfReader>();
        if (const std::string reason = source->ReadFile(input.string(), &openFiles); !reason.empty())
            return unreadable(input, reason);
        for (const QPDFObjectHandle& page : source->Pages()) {
            std::string reason;
            try {
                mergedPages.addPage(QPDFPageObjectHelper(page), false);
            } catch (const std::exception& error) {
                reason = error.what();
            }
            if (reason.empty())
                reason = source->Fault();
            if (reason.empty())
                reason = merged.Fault();
            if (!reason.empty())
                return unreadable(input, reason);
        }
        pages += source->PageCount();
        sources.push_back(std::move(source));
    }

    // Written in memory first: what reaches the disk is then written, checked and synced here.
    std::shared_ptr<Buffer> written;
    std::string writeFault;
    try {
        QPDFWriter writer(merged.Document());
        writer.setOutputMemory();
        writer.write();
        written = writer.getBufferSharedPointer();
    } catch (const std::exception& error) {
        writeFault = error.what();
    }
    // What the writer met in the pages it copied (an input gone, changed or damaged) is the
    // input's fault, whether the writer went on or stopped.
    for (size_t i = 0; i < sources.size(); ++i)
        if (const std::string reason = sources[i]->Fault(); !reason.empty())
            return unreadable(inputs[i], reason);
    if (!writeFault.empty())
        return unwritable(writeFault);
    if (const std::string reason = merged.Fault(); !reason.empty())
        return unwritable(reason);

    const fs::path partial = output.string() + ".part";
    bool created = false;
    const auto failed = [&](const std::string& reason) {
        if (created)
            fs::remove(partial, ec);
        return unwritable(reason);
    };
    if (const std::string reason = WriteSynced(partial, written->getBuffer(), written->getSize(), created);
        !reason.empty())
        return failed(reason);
    // Read back from the disk: what takes the name reads as a PDF of every page merged. Its streams
    // are those of the inputs, all decoded already.
    WholePdfReader readBack(WholePdfReader::Depth::Structure);
    if (const std::string reason = readBack.ReadFile(partial.string()); !reason.empty())
        return failed("citit inapoi: " + reason);
    if (readBack.PageCount() != pages)
        return failed("citit inapoi: " + std::to_string(readBack.PageCount()) + " pagini in loc de " +
                      std::to_string(pages));
    if (std::rename(partial.c_str(), output.c_str()) != 0)
        return failed(SystemReason(errno));
    // The new name on the disk as well; the file under it is whole whatever happens now.
    if (const std::string reason = SyncFolder(output.parent_path()); !reason.empty())
        return unwritable(reason);
    return 0;
}
