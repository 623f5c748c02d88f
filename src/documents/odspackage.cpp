/*
 * Builds the pieces of an OpenDocument package and packs them into a ZIP archive. A fixed table
 * maps each namespace prefix to its URI, and the prefix lists choose which declarations each
 * part's root element gets. OdsXmlPart writes a part file through QXmlStreamWriter. OdsXmlOut
 * escapes text into its own UTF-8 buffer and hands it either to a ZipStreamWriter entry or to a
 * device. StartOdsExport asks about and checks the target and makes the work folder, and
 * ZipWorkFolder then archives the listed entries. ZipStreamWriter must be called as
 * Begin/BeginEntry, Write, EndEntry for each entry and then Finish: it writes each local header
 * with a zero CRC and zero sizes, streams the data through raw deflate, seeks back to fill those
 * fields in, and finally writes the central directory and commits its QSaveFile.
 */
#include "documents/odspackage.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <tuple>
#include <vector>

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <zlib.h>

#include "common/clock.h"
#include "common/define.h"
#include "common/durablefile.h"
#include "common/shell.h"

namespace {

// The table is a function-local static, so it is built once, on the first call.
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

// Splits on single spaces only, so two spaces in a row would yield an empty prefix.
QStringList Split(const char* names)
{
    return QString::fromLatin1(names).split(QLatin1Char(' '));
}

} // namespace

namespace OdsPrefixes {
// The xmlns declarations each root element gets, in the order they are written; the 1.2 lists
// serve the ODF 1.2 parts and the 11 lists the older forms.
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

// A prefix missing from the table gives an empty QString (the QHash::value default), which is then
// written as an empty namespace URI.
QString OdsNamespace(const QString& prefix)
{
    return Namespaces().value(prefix);
}

// Opening truncates any existing file. When the open fails, m_open stays false, no device is
// attached and no start of document is written, so Finish reports false.
OdsXmlPart::OdsXmlPart(const QString& path) : m_file(path)
{
    m_open = m_file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    if (!m_open)
        return;
    m_xml.setDevice(&m_file);
    m_xml.writeStartDocument();
}

// Any existing META-INF is removed first because QDir::mkdir fails on a folder that already
// exists. Null comes back when the folder cannot be made or manifest.xml cannot be opened.
std::unique_ptr<OdsXmlPart> NewManifestPart(const QString& folder)
{
    QDir metaInf(QDir(folder).filePath(QStringLiteral("META-INF")));
    if (metaInf.exists())
        metaInf.removeRecursively();
    if (!QDir(folder).mkdir(QStringLiteral("META-INF")))
        return nullptr;
    auto part = std::make_unique<OdsXmlPart>(metaInf.filePath(QStringLiteral("manifest.xml")));
    if (!part->IsOpen())
        return nullptr;
    return part;
}

// The declarations go out as plain attributes, so they appear exactly in the list's order and the
// start tag stays open for further attributes and children.
void OdsXmlPart::StartRoot(const QString& element, const QStringList& prefixes)
{
    m_xml.writeStartElement(element);
    for (const QString& prefix : prefixes)
        m_xml.writeAttribute(QStringLiteral("xmlns:") + prefix, OdsNamespace(prefix));
}

// writeEndDocument closes every element still open. The result is true only when the writer saw no
// error, the flush succeeded and closing left no file error; a part that never opened gives false.
bool OdsXmlPart::Finish()
{
    if (!m_open)
        return false;
    m_xml.writeEndDocument();
    const bool written = !m_xml.hasError() && m_file.flush();
    m_file.close();
    return written && m_file.error() == QFileDevice::NoError;
}

// The reserve leaves room for one kPiece of output plus headroom, so the buffer need not grow
// before it is flushed.
OdsXmlOut::OdsXmlOut(ZipStreamWriter& zip) : m_zip(&zip)
{
    m_bytes.reserve(kPiece + 4096);
}

OdsXmlOut::OdsXmlOut(QIODevice& device) : m_device(&device)
{
    m_bytes.reserve(kPiece + 4096);
}

// Grows the buffer by the worst case (six bytes per UTF-16 unit), encodes in place and then
// shrinks it to what was produced. For example, "é" (U+00E9) takes the two-byte branch and becomes
// C3 A9. Apostrophes are not escaped.
void OdsXmlOut::Escaped(QStringView text, bool attribute)
{
    const qsizetype at = m_bytes.size();
    // At most six bytes a unit ("&quot;"; a unit of UTF-16 is at most three bytes of UTF-8).
    m_bytes.resize(at + text.size() * 6);
    char* out = m_bytes.data() + at;
    const char16_t* in = text.utf16();
    const qsizetype n = text.size();
    const auto put = [&out](const char* s, size_t size) {
        std::memcpy(out, s, size);
        out += size;
    };
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = in[i];
        // Units below 0x80 are copied as single bytes unless they are one of the escaped
        // characters.
        if (c < 0x80) {
            switch (c) {
            case u'&':
                put("&amp;", 5);
                continue;
            case u'<':
                put("&lt;", 4);
                continue;
            case u'>':
                put("&gt;", 4);
                continue;
            case u'"':
                put("&quot;", 6);
                continue;
            case u'\t':
            case u'\n':
            case u'\r':
                // Inside attributes, XML parsers turn literal tab, newline and CR into spaces, so
                // they are written as character references. In element text they are kept as they
                // are.
                if (attribute) {
                    put(c == u'\t' ? "&#9;" : (c == u'\n' ? "&#10;" : "&#13;"), c == u'\t' ? 4 : 5);
                    continue;
                }
                break;
            default:
                break;
            }
            *out++ = char(c);
        } else if (c < 0x800) {
            *out++ = char(0xc0 | (c >> 6));
            *out++ = char(0x80 | (c & 0x3f));
        } else if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(in[i + 1])) {
            // A valid surrogate pair becomes one code point and consumes the low unit through ++i.
            // For example, D83D DE00 gives U+1F600, written F0 9F 98 80. A lone surrogate falls
            // through to the three-byte branch.
            const char32_t u = QChar::surrogateToUcs4(c, in[++i]);
            *out++ = char(0xf0 | (u >> 18));
            *out++ = char(0x80 | ((u >> 12) & 0x3f));
            *out++ = char(0x80 | ((u >> 6) & 0x3f));
            *out++ = char(0x80 | (u & 0x3f));
        } else {
            *out++ = char(0xe0 | (c >> 12));
            *out++ = char(0x80 | ((c >> 6) & 0x3f));
            *out++ = char(0x80 | (c & 0x3f));
        }
    }
    // Trims the worst-case reservation down to the bytes actually encoded.
    m_bytes.resize(out - m_bytes.constData());
}

// Leaves the start tag open with no closing ">", so the caller can add attributes and must close
// the tag itself. Prefixes are written as Latin-1 without escaping, and URIs are escaped as
// attribute values.
void OdsXmlOut::StartRoot(const char* element, const QStringList& prefixes)
{
    Markup("<");
    Markup(element);
    for (const QString& prefix : prefixes) {
        Markup(" xmlns:");
        Markup(prefix.toLatin1());
        Markup("=\"");
        Escaped(OdsNamespace(prefix), true);
        Markup("\"");
    }
}

// On the zip path, a write failure throws OdsExportError from ZipStreamWriter. On the device path,
// a short write sets m_failed, and later writes to the device are skipped. The buffer is cleared
// in both cases.
void OdsXmlOut::Flush()
{
    if (m_zip)
        m_zip->Write(m_bytes);
    else if (!m_failed)
        m_failed = m_device->write(m_bytes) != m_bytes.size();
    m_bytes.clear();
}

// True unless a device write fell short; zip failures have already thrown before this returns.
bool OdsXmlOut::Finish()
{
    Flush();
    return !m_failed;
}

// Each line is converted to Latin-1 and ends with CRLF, and an empty list yields an empty file.
// True only when every byte was written and the flush succeeded.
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

// The result of mkpath is not checked; a folder that cannot be made shows up as an invalid
// QTemporaryDir. The XXXXXX is replaced with unique characters, and the folder and its content are
// removed when the returned object is destroyed, so the caller must keep it alive until the zip is
// built.
std::unique_ptr<QTemporaryDir> MakeOdsWorkFolder(const QString& tempFolder)
{
    QDir().mkpath(tempFolder);
    auto folder = std::make_unique<QTemporaryDir>(QDir(tempFolder).filePath(QStringLiteral("ods-XXXXXX")));
    if (!folder->isValid())
        return nullptr;
    return folder;
}

// A target that is absent can always be created. A dangling symlink (exists() false, isSymLink()
// true) falls through to the folder check. A directory, or an existing entry that is not a regular
// file, is refused. Otherwise the answer is whether the containing folder is writable, because the
// replacement is written beside the target and renamed over it.
bool CanReplaceFile(const QString& target)
{
    const QFileInfo info(target);
    if (!info.exists() && !info.isSymLink())
        return true;
    if (info.isDir() || (info.exists() && !info.isFile()))
        return false;
    return QFileInfo(info.absolutePath()).isWritable();
}

// The question defaults to no. Null comes back when the user declines (with no message), when the
// target cannot be replaced, or when no work folder can be made; the last two show a message. The
// question comes before the replace check, so a declined overwrite never reports a permission
// problem.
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

// Entries go into the archive in list order, and a listed entry missing from the folder is skipped
// by AddFile. A failure throws OdsExportError; the uncommitted save file is then discarded, so the
// target keeps its old content.
void ZipWorkFolder(const QString& folder, const QStringList& entries, const QString& zipPath)
{
    ZipStreamWriter zip(zipPath, ZipStreamWriter::kSmall);
    for (const QString& entry : entries)
        zip.AddFile(entry, QDir(folder).filePath(entry));
    zip.Finish();
}

namespace {

// Little-endian, as ZIP fields are: low byte first, and only the low 16 bits of value are kept.
void Put16(QByteArray& out, quint32 value)
{
    out.append(char(value & 0xff));
    out.append(char((value >> 8) & 0xff));
}

// The low half goes first, then the high half, giving the four bytes in little-endian order.
void Put32(QByteArray& out, quint32 value)
{
    Put16(out, value & 0xffff);
    Put16(out, value >> 16);
}

// The ZIP signatures of the local file header, the central directory header and the
// end-of-central-directory record.
constexpr quint32 kLocalHeader = 0x04034b50;
constexpr quint32 kCentralHeader = 0x02014b50;
constexpr quint32 kDirectoryEnd = 0x06054b50;
// General-purpose flag bit 11: the entry name is UTF-8.
constexpr quint32 kUtf8Names = 0x0800;
// With deflate, flag bit 1 marks maximum compression.
constexpr quint32 kMaximumDeflate = 0x0002;
constexpr quint32 kStored = 0;
constexpr quint32 kDeflated = 8;
// The version needed to extract: 1.0 for stored entries, 2.0 for deflated ones.
constexpr quint32 kVersionStored = 10;
constexpr quint32 kVersionDeflated = 20;
// S_IFREG in octal; it is shifted into the high 16 bits of the external attributes, where Unix
// modes go.
constexpr quint32 kRegularFile = 0100000u;
// The DOS read-only bit, kept in the low byte of the external attributes.
constexpr quint32 kReadOnlyForDos = 0x01;
// Where the CRC and the two sizes sit in a local header.
constexpr qint64 kSizesAt = 14;
// 256 KiB, the size of the compressed-output buffer and also of each read in AddFile.
constexpr size_t kOutPiece = size_t(256) << 10;

// MS-DOS time and date, as the headers hold them: two-second steps, years from 1980.
std::pair<quint32, quint32> DosTime(const QDateTime& when)
{
    // For example, 14:37:59 packs as (14<<11)|(37<<5)|(59/2) = 28672+1184+29 = 29885, so odd
    // seconds are rounded down. Years before 1980 are clamped to a year field of 0.
    const QDate date = when.date();
    const QTime time = when.time();
    return {quint32((time.hour() << 11) | (time.minute() << 5) | (time.second() / 2)),
            quint32(((std::max(date.year(), 1980) - 1980) << 9) | (date.month() << 5) | date.day())};
}

// Names made only of bytes below 0x80 do not need the UTF-8 flag unless the form asks for it on
// every entry.
bool IsAscii(const QByteArray& name)
{
    return std::all_of(name.begin(), name.end(), [](char c) { return quint8(c) < 0x80; });
}

} // namespace

// What the central directory repeats for each entry. crc, compressed and size grow as data is
// written, and offset is the position of the entry's local header.
struct ZipStreamWriter::Entry
{
    QByteArray name;
    quint32 flags = 0;
    quint32 method = kDeflated;
    quint32 dosTime = 0;
    quint32 dosDate = 0;
    quint32 attributes = 0;
    quint32 crc = 0;
    quint64 compressed = 0;
    quint64 size = 0;
    quint64 offset = 0;
};

// The QSaveFile writes to a temporary file beside the target until it is committed. out holds
// deflate output, filled up to outUsed. written counts bytes already sent to the file, so it is
// always the current end offset. deflating is true between deflateInit2 and deflateEnd.
struct ZipStreamWriter::State
{
    QSaveFile file;
    Form form = kFast;
    QDateTime started;
    z_stream zs{};
    bool deflating = false;
    std::vector<Entry> entries;
    std::vector<unsigned char> out = std::vector<unsigned char>(kOutPiece);
    size_t outUsed = 0;
    quint64 written = 0;
};

// started stamps every entry when the form does not take its own stamps, so all those entries
// share one time. A failed open throws from the constructor.
ZipStreamWriter::ZipStreamWriter(const QString& zipPath, const Form& form)
    : m_path(zipPath), m_state(std::make_unique<State>())
{
    State& s = *m_state;
    s.form = form;
    s.started = Clock::Now();
    s.file.setFileName(zipPath);
    if (!s.file.open(QIODevice::WriteOnly))
        Fail(s.file.errorString());
}

// When an exception leaves an entry's deflate stream open, this releases zlib's memory.
ZipStreamWriter::~ZipStreamWriter()
{
    // Not committed: QSaveFile removes what was written aside.
    if (m_state && m_state->deflating)
        deflateEnd(&m_state->zs);
}

// Never returns. The thrown error carries the full message (OdsText::Failed, the target path and
// the reason) and also the bare reason.
void ZipStreamWriter::Fail(const QString& reason) const
{
    throw OdsExportError(OdsText::Failed + QStringLiteral("\nNu se poate scrie fisierul ") + m_path +
                             QStringLiteral(": ") + reason,
                         reason);
}

// Does nothing when the buffer is empty; otherwise it writes the buffer, advances written and
// empties the buffer.
void ZipStreamWriter::Flush()
{
    State& s = *m_state;
    if (s.outUsed == 0)
        return;
    QString reason;
    if (!WriteAllBytes(s.file, reinterpret_cast<const char*>(s.out.data()), qint64(s.outUsed), &reason))
        Fail(reason);
    s.written += s.outUsed;
    s.outUsed = 0;
}

// A file that does not exist is skipped and adds no entry. With ownStamps, the entry takes the
// file's modification time and Unix mode, plus the DOS read-only bit when the owner-write bit is
// clear. For example, mode 0100444 sets that bit and 0100644 does not.
void ZipStreamWriter::AddFile(const QString& name, const QString& path)
{
    QFile file(path);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly))
        Fail(file.errorString());
    const State& s = *m_state;
    if (s.form.ownStamps) {
        struct stat info = {};
        if (fstat(file.handle(), &info) != 0)
            Fail(file.fileName() + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno)));
        const quint32 mode = quint32(info.st_mode);
        Begin(name, false, QDateTime::fromSecsSinceEpoch(info.st_mtime),
              mode << 16 | ((mode & S_IWUSR) ? 0 : kReadOnlyForDos));
    } else {
        BeginEntry(name);
    }
    // Reads in 256 KiB pieces; an empty read combined with a file error throws rather than ending
    // the entry early.
    while (!file.atEnd()) {
        const QByteArray piece = file.read(qint64(kOutPiece));
        if (piece.isEmpty() && file.error() != QFileDevice::NoError)
            Fail(file.errorString());
        Write(piece);
    }
    EndEntry();
}

// Makes the whole buffer one entry, left uncompressed when stored is true.
void ZipStreamWriter::AddBytes(const QString& name, const QByteArray& bytes, bool stored)
{
    BeginEntry(name, stored);
    Write(bytes);
    EndEntry();
}

// With ownStamps, the entry gets the current time and mode 0666; otherwise it gets the writer's
// start time and mode 0644. Both carry the regular-file type.
void ZipStreamWriter::BeginEntry(const QString& name, bool stored)
{
    const State& s = *m_state;
    if (s.form.ownStamps)
        Begin(name, stored, Clock::Now(), (kRegularFile | 0666u) << 16);
    else
        Begin(name, stored, s.started, (kRegularFile | 0644u) << 16);
}

// Writes the local header with the CRC and both sizes as zero, and EndEntry later seeks back to
// fill them in. The entry is pushed before deflate starts, so entries.back() is the entry being
// written.
void ZipStreamWriter::Begin(const QString& name, bool stored, const QDateTime& time, quint32 attributes)
{
    State& s = *m_state;
    Entry entry;
    entry.name = name.toUtf8();
    entry.method = stored ? kStored : kDeflated;
    if (s.form.utf8Always || !IsAscii(entry.name))
        entry.flags |= kUtf8Names;
    if (!stored && s.form.level == Z_BEST_COMPRESSION)
        entry.flags |= kMaximumDeflate;
    std::tie(entry.dosTime, entry.dosDate) = DosTime(time);
    entry.attributes = attributes;
    // crc32 with a null buffer returns zlib's initial CRC value.
    entry.crc = quint32(crc32(0, nullptr, 0));
    QByteArray header;
    Put32(header, kLocalHeader);
    Put16(header, stored ? kVersionStored : kVersionDeflated);
    Put16(header, entry.flags);
    Put16(header, entry.method);
    Put16(header, entry.dosTime);
    Put16(header, entry.dosDate);
    Put32(header, 0); // the CRC and the sizes are written in when the entry ends
    Put32(header, 0);
    Put32(header, 0);
    Put16(header, quint32(entry.name.size()));
    Put16(header, 0);
    header += entry.name;
    s.entries.push_back(entry);
    if (!stored) {
        // A negative window size selects raw deflate, with no zlib header or trailer, which is the
        // form ZIP entry data takes.
        if (deflateInit2(&s.zs, s.form.level, Z_DEFLATED, -MAX_WBITS, s.form.memoryLevel, Z_DEFAULT_STRATEGY) != Z_OK)
            Fail(QStringLiteral("zlib"));
        s.deflating = true;
    }
    // The header goes out uncompressed, ahead of the entry's data.
    Flush();
    // Pending output has just been flushed, so written equals the file position where this header
    // starts.
    s.entries.back().offset = s.written;
    QString reason;
    if (!WriteAllBytes(s.file, header, &reason))
        Fail(reason);
    s.written += quint64(header.size());
}

// Loops until zlib has taken all the input and still had output room (for Z_NO_FLUSH), or until it
// reports Z_STREAM_END (for Z_FINISH). A full buffer is written out in the middle of the loop.
// Only Z_STREAM_ERROR counts as a failure.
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

// Pieces are capped at half of uInt's maximum because zlib's counters are uInt. The CRC and size
// are taken over the uncompressed bytes. Stored data bypasses the buffer, which is flushed first
// so the bytes stay in order.
void ZipStreamWriter::Write(const char* data, size_t size)
{
    State& s = *m_state;
    Entry& entry = s.entries.back();
    while (size > 0) {
        const size_t piece = std::min<size_t>(size, std::numeric_limits<uInt>::max() / 2);
        entry.crc = quint32(crc32(entry.crc, reinterpret_cast<const Bytef*>(data), uInt(piece)));
        entry.size += piece;
        if (s.deflating) {
            Deflate(data, piece, Z_NO_FLUSH);
        } else {
            Flush();
            QString reason;
            if (!WriteAllBytes(s.file, data, qint64(piece), &reason))
                Fail(reason);
            s.written += piece;
            entry.compressed += piece;
        }
        data += piece;
        size -= piece;
    }
}

// Finishes and ends the deflate stream, then refuses any size or offset above 4 GB, since no ZIP64
// records are written. It then seeks to the header's offset plus 14 to write the CRC and both
// sizes (for a header at 1000, at 1014) and seeks back to the end.
void ZipStreamWriter::EndEntry()
{
    State& s = *m_state;
    if (s.deflating) {
        Deflate(nullptr, 0, Z_FINISH);
        deflateEnd(&s.zs);
        s.deflating = false;
    }
    Flush();
    const Entry& entry = s.entries.back();
    constexpr quint64 kMax = std::numeric_limits<quint32>::max();
    if (entry.size > kMax || entry.compressed > kMax || s.written > kMax)
        Fail(QStringLiteral("arhiva depaseste 4 GB"));
    QByteArray sizes;
    Put32(sizes, entry.crc);
    Put32(sizes, quint32(entry.compressed));
    Put32(sizes, quint32(entry.size));
    // A seek flushes what Qt holds first; flushed here, a failure keeps its cause.
    QString reason;
    if (!FlushFile(s.file, &reason))
        Fail(reason);
    if (!s.file.seek(qint64(entry.offset) + kSizesAt))
        Fail(s.file.errorString());
    if (!WriteAllBytes(s.file, sizes, &reason))
        Fail(reason);
    if (!s.file.seek(qint64(s.written)))
        Fail(s.file.errorString());
}

// Writes one central record per entry, in the order the entries were added, then the end record
// for a single disk with no comment. Committing the save file is what replaces the target, so
// until then the old file is untouched.
void ZipStreamWriter::Finish()
{
    State& s = *m_state;
    if (s.entries.size() > 0xffff)
        Fail(QStringLiteral("prea multe fisiere in arhiva"));
    QByteArray directory;
    for (const Entry& entry : s.entries) {
        Put32(directory, kCentralHeader);
        // The "version made by" field comes from the form; the external attributes and
        // local-header offset below are the values Begin recorded.
        Put16(directory, s.form.madeBy);
        Put16(directory, entry.method == kStored ? kVersionStored : kVersionDeflated);
        Put16(directory, entry.flags);
        Put16(directory, entry.method);
        Put16(directory, entry.dosTime);
        Put16(directory, entry.dosDate);
        Put32(directory, entry.crc);
        Put32(directory, quint32(entry.compressed));
        Put32(directory, quint32(entry.size));
        Put16(directory, quint32(entry.name.size()));
        Put16(directory, 0); // extra field
        Put16(directory, 0); // comment
        Put16(directory, 0); // disk
        Put16(directory, 0); // internal attributes
        Put32(directory, entry.attributes);
        Put32(directory, quint32(entry.offset));
        directory += entry.name;
    }
    const quint64 start = s.written;
    const quint32 directorySize = quint32(directory.size());
    // The start offset and directory size must fit the 32-bit fields of the end record.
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
    QString error;
    if (!WriteAllBytes(s.file, directory, &error))
        Fail(error);
    s.written += quint64(directory.size());
    if (!CommitSaveFile(s.file, &error))
        Fail(error);
}

// error may be null. First tries a synced rename. Only a cross-device failure falls back to
// copying through a save file beside the target, committing it, syncing the folder and then
// removing the source. Any failure before that removal leaves the source in place.
bool MoveFileReplacing(const QString& source, const QString& target, QString* error)
{
    const auto fail = [&](const QString& reason) {
        if (error)
            *error = reason;
        return false;
    };
    QString reason;
    bool crossDevice = false;
    if (RenameSynced(source, target, &reason, &crossDevice))
        return true;
    if (!crossDevice)
        return fail(reason);
    // Across file systems: copied beside the target (synced there by the save file) and renamed.
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return fail(in.errorString());
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        return fail(out.errorString());
    if (!CopyRestOfFile(in, out, &reason)) {
        out.cancelWriting();
        return fail(reason);
    }
    if (!CommitSaveFile(out, &reason) || !SyncFolder(QFileInfo(target).absolutePath(), &reason))
        return fail(reason);
    in.close();
    QFile::remove(source);
    return true;
}
