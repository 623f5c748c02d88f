/*
 * Closes a libxlsxwriter workbook and then checks the file it wrote by opening it with libzip,
 * reading every entry in full and parsing each .xml and .rels entry with pugixml. A book with an
 * empty, unreadable or badly formed part is reported as a failure. When the check fails, trial
 * writes of 256 KB in the temporary folder and in the book's own folder add the system's reason to
 * the message.
 */
#include "documents/xlsxbook.h"

#include <memory>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <pugixml.hpp>
#include <xlsxwriter.h>
#include <zip.h>

#include "common/durablefile.h"

namespace {

// Deleter for the archive handle. zip_discard closes it without writing anything back, which fits
// an archive opened read-only.
struct ZipDiscard
{
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileClose
{
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// What is wrong with the book at `path`, or "" when every part reads whole.
QString BrokenPart(const QString& path)
{
    int code = 0;
    std::unique_ptr<zip_t, ZipDiscard> zip(zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &code));
    if (!zip)
        return QStringLiteral("registrul scris nu poate fi deschis");
    const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
    bool contentTypes = false;
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* raw = zip_get_name(zip.get(), zip_uint64_t(i), 0);
        const QString name = raw ? QString::fromUtf8(raw) : QString();
        zip_stat_t stat;
        zip_stat_init(&stat);
        // An entry whose size libzip cannot report counts as unreadable, because the buffer below
        // is sized from that value.
        if (zip_stat_index(zip.get(), zip_uint64_t(i), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE))
            return QStringLiteral("partea %1 a registrului nu poate fi citita").arg(name);
        // A zero-byte part is what the library leaves behind when its working file could not be
        // written, so any empty entry fails the book.
        if (stat.size == 0)
            return QStringLiteral("partea %1 a registrului este goala").arg(name);
        std::unique_ptr<zip_file_t, ZipFileClose> file(zip_fopen_index(zip.get(), zip_uint64_t(i), 0));
        QByteArray bytes(qsizetype(stat.size), Qt::Uninitialized);
        // libzip checks the CRC once the whole entry has been read.
        if (!file || zip_fread(file.get(), bytes.data(), stat.size) != zip_int64_t(stat.size))
            return QStringLiteral("partea %1 a registrului nu poate fi citita").arg(name);
        if (name.endsWith(QLatin1String(".xml")) || name.endsWith(QLatin1String(".rels"))) {
            pugi::xml_document document;
            // Parsing in place changes the buffer, which is not used afterwards. A document with
            // no root element also counts as incomplete.
            if (!document.load_buffer_inplace(bytes.data(), size_t(bytes.size())) || !document.document_element())
                return QStringLiteral("partea %1 a registrului este incompleta").arg(name);
        }
        // Every entry must read whole, and this one must also be present. Without it the book
        // fails even when all other parts are fine.
        contentTypes = contentTypes || name == QLatin1String("[Content_Types].xml");
    }
    if (!contentTypes)
        return QStringLiteral("registrul scris nu are partea [Content_Types].xml");
    return QString();
}

} // namespace

QString FolderWriteProblem(const QString& folder)
{
    // QTemporaryFile fills in the XXXXXX and removes the probe when it goes out of scope.
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".proba-XXXXXX")));
    if (!probe.open())
        return probe.errorString();
    // Larger than the buffers in between, so that the write reaches the disk.
    const QByteArray block(256 * 1024, '\0');
    QString reason;
    if (!WriteAllBytes(probe, block, &reason) || !FlushFile(probe, &reason))
        return reason;
    return QString();
}

bool CloseWorkbookChecked(lxw_workbook* book, const QString& path, const QString& tempFolder, QString* error)
{
    const lxw_error result = workbook_close(book);
    // The book is read back only when workbook_close reported success. Otherwise the library's own
    // error text becomes the problem.
    QString problem = result != LXW_NO_ERROR ? QString::fromUtf8(lxw_strerror(result)) : BrokenPart(path);
    if (problem.isEmpty())
        return true;
    // The library names no cause: a folder that refuses a trial write is the likely one.
    const QString temp = QDir::cleanPath(tempFolder.isEmpty() ? QDir::tempPath() : tempFolder);
    const QString target = QDir::cleanPath(QFileInfo(path).absolutePath());
    QStringList causes;
    if (const QString cause = FolderWriteProblem(temp); !cause.isEmpty())
        causes << QStringLiteral("folderul temporar %1: %2").arg(temp, cause);
    // A book made inside the temporary folder has no other folder to blame.
    if (target != temp && !target.startsWith(temp + QLatin1Char('/')))
        if (const QString cause = FolderWriteProblem(target); !cause.isEmpty())
            causes << QStringLiteral("folderul %1: %2").arg(target, cause);
    // Example: "partea X este goala (folderul temporar /tmp: No space left on device)".
    if (!causes.isEmpty())
        problem += QStringLiteral(" (") + causes.join(QStringLiteral("; ")) + QLatin1Char(')');
    *error = problem;
    return false;
}
