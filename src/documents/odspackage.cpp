#include "documents/odspackage.h"

#include <filesystem>
#include <limits>
#include <system_error>
#include <vector>

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QTemporaryDir>

#include <zip.h>
#include <zlib.h>

#include "common/clock.h"
#include "common/define.h"
#include "common/shell.h"

namespace {

const QHash<QString, QString>& Namespaces()
{
    static const QHash<QString, QString> names = {
        {QStringLiteral("office"), QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:office:1.0")},
        {QStringLiteral("style"), QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:style:1.0")},
        {QStringLiteral("text"), QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:text:1.0")},
        {QStringLiteral("table"), QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:table:1.0")},
        {QStringLiteral("draw"), QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:drawing:1.0")},
        {QStringLiteral("fo"), QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0")},
        {QStringLiteral("xlink"), QStringLiteral("http://www.w3.org/1999/xlink")},
        {QStringLiteral("dc"), QStringLiteral("http://purl.org/dc/elements/1.1/")},
        {QStringLiteral("meta"), QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:meta:1.0")},
        {QStringLiteral("number"), QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0")},
        {QStringLiteral("presentation"), QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:presentation:1.0")},
        {QStringLiteral("svg"), QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0")},
        {QStringLiteral("chart"), QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:chart:1.0")},
        {QStringLiteral("dr3d"), QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:dr3d:1.0")},
        {QStringLiteral("math"), QStringLiteral("http://www.w3.org/1998/Math/MathML")},
        {QStringLiteral("form"), QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:form:1.0")},
        {QStringLiteral("script"), QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:script:1.0")},
        {QStringLiteral("ooo"), QStringLiteral("http://openoffice.org/2004/office")},
        {QStringLiteral("ooow"), QStringLiteral("http://openoffice.org/2004/writer")},
        {QStringLiteral("oooc"), QStringLiteral("http://openoffice.org/2004/calc")},
        {QStringLiteral("dom"), QStringLiteral("http://www.w3.org/2001/xml-events")},
        {QStringLiteral("xforms"), QStringLiteral("http://www.w3.org/2002/xforms")},
        {QStringLiteral("xsd"), QStringLiteral("http://www.w3.org/2001/XMLSchema")},
        {QStringLiteral("xsi"), QStringLiteral("http://www.w3.org/2001/XMLSchema-instance")},
        {QStringLiteral("rpt"), QStringLiteral("http://openoffice.org/2005/report")},
        {QStringLiteral("of"), QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:of:1.2")},
        {QStringLiteral("xhtml"), QStringLiteral("http://www.w3.org/1999/xhtml")},
        {QStringLiteral("grddl"), QStringLiteral("http://www.w3.org/2003/g/data-view#")},
        {QStringLiteral("tableooo"), QStringLiteral("http://openoffice.org/2009/table")},
        {QStringLiteral("field"),
         QStringLiteral("urn:openoffice:names:experimental:ooxml-odf-interop:xmlns:field:1.0")},
        {QStringLiteral("manifest"), QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:manifest:1.0")},
    };
    return names;
}

QStringList Split(const char* names)
{
    return QString::fromLatin1(names).split(QLatin1Char(' '));
}

struct ZipCloser
{
    void operator()(zip_t* z) const
    {
        if (z)
            zip_discard(z);
    }
};

} // namespace

namespace OdsPrefixes {
const QStringList Meta12 = Split("office xlink dc meta ooo grddl");
const QStringList Styles12 = Split("office style text table draw fo xlink dc meta number presentation svg chart dr3d "
                                   "math form script ooo ooow oooc dom rpt of xhtml grddl tableooo");
const QStringList Content12 = Split("office style text table draw fo xlink dc meta number presentation svg chart dr3d "
                                    "math form script ooo ooow oooc dom xforms xsd xsi rpt of xhtml grddl tableooo "
                                    "field");
const QStringList Meta11 = Split("office xlink dc meta ooo");
const QStringList Report11 = Split("office style text table draw fo xlink dc meta number presentation svg chart dr3d "
                                   "math form script ooo ooow oooc dom xforms xsd xsi field");
} // namespace OdsPrefixes

QString OdsNamespace(const QString& prefix)
{
    return Namespaces().value(prefix);
}

OdsXmlPart::OdsXmlPart(const QString& path) : m_file(path)
{
    m_open = m_file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    if (!m_open)
        return;
    m_xml.setDevice(&m_file);
    m_xml.writeStartDocument();
}

void OdsXmlPart::StartRoot(const QString& element, const QStringList& prefixes)
{
    m_xml.writeStartElement(element);
    for (const QString& prefix : prefixes)
        m_xml.writeAttribute(QStringLiteral("xmlns:") + prefix, OdsNamespace(prefix));
}

bool OdsXmlPart::Finish()
{
    if (!m_open)
        return false;
    m_xml.writeEndDocument();
    const bool written = !m_xml.hasError() && m_file.flush();
    m_file.close();
    return written && m_file.error() == QFileDevice::NoError;
}

bool WriteFixedText(const QString& path, const QStringList& lines)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray bytes;
    for (const QString& line : lines)
        bytes += line.toLatin1() + "\r\n";
    const bool written = file.write(bytes) == bytes.size() && file.flush();
    file.close();
    return written;
}

std::unique_ptr<QTemporaryDir> MakeOdsWorkFolder(const QString& tempFolder)
{
    QDir().mkpath(tempFolder);
    auto folder = std::make_unique<QTemporaryDir>(QDir(tempFolder).filePath(QStringLiteral("ods-XXXXXX")));
    if (!folder->isValid())
        return nullptr;
    return folder;
}

bool CanReplaceFile(const QString& target)
{
    const QFileInfo info(target);
    if (!info.exists() && !info.isSymLink())
        return true;
    if (info.isDir() || (info.exists() && !info.isFile()))
        return false;
    return QFileInfo(info.absolutePath()).isWritable();
}

std::unique_ptr<QTemporaryDir> StartOdsExport(Shell& shell, const QString& tempFolder, const QString& target)
{
    const QFileInfo existing(target);
    if (existing.exists() || existing.isSymLink()) {
        if (!shell.AskYesNo(OdsText::Caption, OdsText::Overwrite.arg(target), false))
            return nullptr;
        // The old file is replaced only once the new one is complete.
        if (!CanReplaceFile(target)) {
            shell.ShowMessage(OdsText::CannotDelete + target);
            return nullptr;
        }
    }
    std::unique_ptr<QTemporaryDir> work = MakeOdsWorkFolder(tempFolder);
    if (!work)
        shell.ShowMessage(OdsText::NoWorkFolder);
    return work;
}

void ZipWorkFolder(const QString& folder, const QStringList& entries, const QString& zipPath)
{
    const auto fail = [&](const QString& reason) {
        throw OdsExportError(OdsText::Failed + QStringLiteral("\nNu se poate scrie fisierul ") + zipPath +
                             QStringLiteral(": ") + reason);
    };
    int code = 0;
    std::unique_ptr<zip_t, ZipCloser> archive(
        zip_open(QFile::encodeName(zipPath).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code));
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        const QString reason = QString::fromLocal8Bit(zip_error_strerror(&error));
        zip_error_fini(&error);
        fail(reason);
    }
    for (const QString& entry : entries) {
        const QString path = QDir(folder).filePath(entry);
        if (!QFileInfo(path).isFile())
            continue;
        zip_source_t* source = zip_source_file(archive.get(), QFile::encodeName(path).constData(), 0, -1);
        if (!source)
            fail(QString::fromLocal8Bit(zip_strerror(archive.get())));
        const zip_int64_t index = zip_file_add(archive.get(), entry.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            fail(QString::fromLocal8Bit(zip_strerror(archive.get())));
        }
        zip_set_file_compression(archive.get(), zip_uint64_t(index), ZIP_CM_DEFLATE, 0);
    }
    // libzip writes a temporary file beside the archive and renames it at the end.
    if (zip_close(archive.get()) != 0)
        fail(QString::fromLocal8Bit(zip_strerror(archive.get())));
    archive.release();
}

namespace {

void Put16(QByteArray& out, quint32 value)
{
    out.append(char(value & 0xff));
    out.append(char((value >> 8) & 0xff));
}

void Put32(QByteArray& out, quint32 value)
{
    Put16(out, value & 0xffff);
    Put16(out, value >> 16);
}

constexpr quint32 kLocalHeader = 0x04034b50;
constexpr quint32 kCentralHeader = 0x02014b50;
constexpr quint32 kDirectoryEnd = 0x06054b50;
constexpr quint32 kUtf8Names = 0x0800;
constexpr quint32 kDeflated = 8;
constexpr quint32 kVersionNeeded = 20;
constexpr quint32 kMadeOnUnix = (3u << 8) | kVersionNeeded;
constexpr quint32 kRegularFile0644 = 0100644u << 16;
// Where the CRC and the two sizes sit in a local header.
constexpr qint64 kSizesAt = 14;
constexpr size_t kOutPiece = size_t(256) << 10;

} // namespace

struct ZipStreamWriter::Entry
{
    QByteArray name;
    quint32 crc = 0;
    quint64 compressed = 0;
    quint64 size = 0;
    quint64 offset = 0;
};

struct ZipStreamWriter::State
{
    QSaveFile file;
    int level = kLevel;
    z_stream zs{};
    bool deflating = false;
    std::vector<Entry> entries;
    std::vector<unsigned char> out = std::vector<unsigned char>(kOutPiece);
    size_t outUsed = 0;
    quint64 written = 0;
    quint32 dosTime = 0;
    quint32 dosDate = 0;
};

ZipStreamWriter::ZipStreamWriter(const QString& zipPath, int level)
    : m_path(zipPath), m_state(std::make_unique<State>())
{
    State& s = *m_state;
    s.level = level;
    const QDateTime now = Clock::Now();
    const QDate date = now.date();
    const QTime time = now.time();
    s.dosTime = quint32((time.hour() << 11) | (time.minute() << 5) | (time.second() / 2));
    s.dosDate = quint32(((std::max(date.year(), 1980) - 1980) << 9) | (date.month() << 5) | date.day());
    s.file.setFileName(zipPath);
    if (!s.file.open(QIODevice::WriteOnly))
        Fail(s.file.errorString());
}

ZipStreamWriter::~ZipStreamWriter()
{
    // Not committed: QSaveFile removes what was written aside.
    if (m_state && m_state->deflating)
        deflateEnd(&m_state->zs);
}

void ZipStreamWriter::Fail(const QString& reason) const
{
    throw OdsExportError(OdsText::Failed + QStringLiteral("\nNu se poate scrie fisierul ") + m_path +
                         QStringLiteral(": ") + reason);
}

void ZipStreamWriter::Flush()
{
    State& s = *m_state;
    if (s.outUsed == 0)
        return;
    if (s.file.write(reinterpret_cast<const char*>(s.out.data()), qint64(s.outUsed)) != qint64(s.outUsed))
        Fail(s.file.errorString());
    s.written += s.outUsed;
    s.outUsed = 0;
}

void ZipStreamWriter::AddFile(const QString& name, const QString& path)
{
    QFile file(path);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly))
        Fail(file.errorString());
    BeginEntry(name);
    while (!file.atEnd()) {
        const QByteArray piece = file.read(qint64(kOutPiece));
        if (piece.isEmpty() && file.error() != QFileDevice::NoError)
            Fail(file.errorString());
        Write(piece);
    }
    EndEntry();
}

void ZipStreamWriter::BeginEntry(const QString& name)
{
    State& s = *m_state;
    Entry entry;
    entry.name = name.toUtf8();
    entry.crc = quint32(crc32(0, nullptr, 0));
    QByteArray header;
    Put32(header, kLocalHeader);
    Put16(header, kVersionNeeded);
    Put16(header, kUtf8Names);
    Put16(header, kDeflated);
    Put16(header, s.dosTime);
    Put16(header, s.dosDate);
    Put32(header, 0); // the CRC and the sizes are written in when the entry ends
    Put32(header, 0);
    Put32(header, 0);
    Put16(header, quint32(entry.name.size()));
    Put16(header, 0);
    header += entry.name;
    s.entries.push_back(entry);
    if (deflateInit2(&s.zs, s.level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        Fail(QStringLiteral("zlib"));
    s.deflating = true;
    // The header goes out uncompressed, ahead of the entry's data.
    Flush();
    s.entries.back().offset = s.written;
    if (s.file.write(header) != header.size())
        Fail(s.file.errorString());
    s.written += quint64(header.size());
}

void ZipStreamWriter::Deflate(const char* data, size_t size, int flush)
{
    State& s = *m_state;
    z_stream& zs = s.zs;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    zs.avail_in = uInt(size);
    for (;;) {
        zs.next_out = s.out.data() + s.outUsed;
        zs.avail_out = uInt(s.out.size() - s.outUsed);
        const int result = deflate(&zs, flush);
        if (result == Z_STREAM_ERROR)
            Fail(QStringLiteral("zlib"));
        const size_t produced = s.out.size() - s.outUsed - zs.avail_out;
        s.entries.back().compressed += produced;
        s.outUsed += produced;
        if (s.outUsed == s.out.size())
            Flush();
        if (flush == Z_FINISH ? result == Z_STREAM_END : (zs.avail_in == 0 && zs.avail_out != 0))
            break;
    }
}

void ZipStreamWriter::Write(const char* data, size_t size)
{
    State& s = *m_state;
    Entry& entry = s.entries.back();
    while (size > 0) {
        const size_t piece = std::min<size_t>(size, std::numeric_limits<uInt>::max() / 2);
        entry.crc = quint32(crc32(entry.crc, reinterpret_cast<const Bytef*>(data), uInt(piece)));
        entry.size += piece;
        Deflate(data, piece, Z_NO_FLUSH);
        data += piece;
        size -= piece;
    }
}

void ZipStreamWriter::EndEntry()
{
    State& s = *m_state;
    Deflate(nullptr, 0, Z_FINISH);
    deflateEnd(&s.zs);
    s.deflating = false;
    Flush();
    const Entry& entry = s.entries.back();
    constexpr quint64 kMax = std::numeric_limits<quint32>::max();
    if (entry.size > kMax || entry.compressed > kMax || s.written > kMax)
        Fail(QStringLiteral("arhiva depaseste 4 GB"));
    QByteArray sizes;
    Put32(sizes, entry.crc);
    Put32(sizes, quint32(entry.compressed));
    Put32(sizes, quint32(entry.size));
    if (!s.file.seek(qint64(entry.offset) + kSizesAt) || s.file.write(sizes) != sizes.size() ||
        !s.file.seek(qint64(s.written)))
        Fail(s.file.errorString());
}

void ZipStreamWriter::Finish()
{
    State& s = *m_state;
    if (s.entries.size() > 0xffff)
        Fail(QStringLiteral("prea multe fisiere in arhiva"));
    QByteArray directory;
    for (const Entry& entry : s.entries) {
        Put32(directory, kCentralHeader);
        Put16(directory, kMadeOnUnix);
        Put16(directory, kVersionNeeded);
        Put16(directory, kUtf8Names);
        Put16(directory, kDeflated);
        Put16(directory, s.dosTime);
        Put16(directory, s.dosDate);
        Put32(directory, entry.crc);
        Put32(directory, quint32(entry.compressed));
        Put32(directory, quint32(entry.size));
        Put16(directory, quint32(entry.name.size()));
        Put16(directory, 0); // extra field
        Put16(directory, 0); // comment
        Put16(directory, 0); // disk
        Put16(directory, 0); // internal attributes
        Put32(directory, kRegularFile0644);
        Put32(directory, quint32(entry.offset));
        directory += entry.name;
    }
    const quint64 start = s.written;
    const quint32 directorySize = quint32(directory.size());
    if (start + directorySize > std::numeric_limits<quint32>::max())
        Fail(QStringLiteral("arhiva depaseste 4 GB"));
    Put32(directory, kDirectoryEnd);
    Put16(directory, 0);
    Put16(directory, 0);
    Put16(directory, quint32(s.entries.size()));
    Put16(directory, quint32(s.entries.size()));
    Put32(directory, directorySize);
    Put32(directory, quint32(start));
    Put16(directory, 0);
    if (s.file.write(directory) != directory.size())
        Fail(s.file.errorString());
    s.written += quint64(directory.size());
    QString error;
    if (!CommitSaveFile(s.file, &error))
        Fail(error);
}

bool MoveFileReplacing(const QString& source, const QString& target, QString* error)
{
    const auto fail = [&](const QString& reason) {
        if (error)
            *error = reason;
        return false;
    };
    std::error_code ec;
    std::filesystem::rename(QFile::encodeName(source).toStdString(), QFile::encodeName(target).toStdString(), ec);
    if (!ec)
        return true;
    if (ec != std::errc::cross_device_link)
        return fail(QString::fromStdString(ec.message()));
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return fail(in.errorString());
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        return fail(out.errorString());
    while (!in.atEnd()) {
        const QByteArray chunk = in.read(1 << 20);
        if (chunk.isEmpty() || out.write(chunk) != chunk.size()) {
            const QString reason = chunk.isEmpty() ? in.errorString() : out.errorString();
            out.cancelWriting();
            return fail(reason);
        }
    }
    QString reason;
    if (!CommitSaveFile(out, &reason))
        return fail(reason);
    in.close();
    QFile::remove(source);
    return true;
}
