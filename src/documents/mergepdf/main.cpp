// MergePDF <folder> <output>: writes one PDF made of the pages of every PDF file of <folder>,
// taken in the order of their names, to <output>. The output itself is never one of the inputs,
// so running it again over the same folder does not merge the previous result.
//
// Exit codes: 0 written; 1 an input could not be read, or only with damage (nothing written);
// 2 wrong arguments; 3 no PDF in the folder (nothing written); 4 the output could not be written.
// The output appears under its name only once it is complete.

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <qpdf/Pl_Discard.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

namespace fs = std::filesystem;

namespace {

bool IsPdfName(const fs::path& path)
{
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext == ".pdf";
}

// The first of the warnings qpdf gave while reading or copying through `pdf`, if any. A warning
// means damage that qpdf worked around (a rebuilt cross-reference table, a stream that does not
// decode): what it merges from there would be damaged as well.
std::optional<QPDFExc> FirstWarning(QPDF& pdf)
{
    std::vector<QPDFExc> warnings = pdf.getWarnings();
    if (warnings.empty())
        return std::nullopt;
    return warnings.front();
}

bool SameFile(const fs::path& a, const fs::path& b)
{
    std::error_code ec;
    const bool same = fs::equivalent(a, b, ec);
    return !ec && same;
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
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
        std::error_code entryError;
        if (!entry.is_regular_file(entryError) || !IsPdfName(entry.path()))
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

    // The sources stay open until the output is written: their pages are copied from them then.
    std::vector<std::unique_ptr<QPDF>> sources;
    QPDF merged;
    merged.setSuppressWarnings(true);
    merged.emptyPDF();
    QPDFPageDocumentHelper mergedPages(merged);
    const auto unreadable = [](const fs::path& input, const std::string& reason) {
        std::fprintf(stderr, "Fisierul %s nu poate fi citit: %s\n", input.filename().string().c_str(), reason.c_str());
        return 1;
    };
    for (const fs::path& input : inputs) {
        try {
            auto source = std::make_unique<QPDF>();
            source->setSuppressWarnings(true);
            source->setAttemptRecovery(false);
            source->processFile(input.string().c_str());
            for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(*source).getAllPages()) {
                // Every page's content decoded in full: qpdf copies a stream it cannot inflate as it
                // is, and the merged file would then hold it damaged.
                Pl_Discard discard;
                page.pipeContents(&discard);
                mergedPages.addPage(page, false);
            }
            if (const std::optional<QPDFExc> warning = FirstWarning(*source))
                return unreadable(input, warning->what());
            sources.push_back(std::move(source));
        } catch (const std::exception& e) {
            return unreadable(input, e.what());
        }
    }

    const fs::path partial = output.string() + ".part";
    try {
        // The writer keeps the name and opens the file only when it writes.
        const std::string partialName = partial.string();
        QPDFWriter writer(merged, partialName.c_str());
        writer.write();
    } catch (const std::exception& e) {
        fs::remove(partial, ec);
        std::fprintf(stderr, "Fisierul %s nu poate fi scris: %s\n", output.string().c_str(), e.what());
        return 4;
    }
    // The writer decodes some of the other streams it copies (pictures, fonts): damage found there
    // is the input's, named in the warning.
    std::optional<QPDFExc> warning = FirstWarning(merged);
    for (size_t i = 0; i < sources.size() && !warning; ++i)
        warning = FirstWarning(*sources[i]);
    if (warning) {
        fs::remove(partial, ec);
        return unreadable(fs::path(warning->getFilename()), warning->what());
    }
    fs::rename(partial, output, ec);
    if (ec) {
        fs::remove(partial, ec);
        std::fprintf(stderr, "Fisierul %s nu poate fi scris: %s\n", output.string().c_str(), ec.message().c_str());
        return 4;
    }
    return 0;
}
