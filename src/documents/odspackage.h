#pragma once

#include <memory>
#include <stdexcept>

#include <QDateTime>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QXmlStreamWriter>

class QTemporaryDir;
class Shell;

// What the OpenDocument writers share: the namespace names, the part files written into a
// working folder, the streamed XML of the spreadsheet cells, and the zip writer of every package.

namespace OdsText {
inline const QString Overwrite = QStringLiteral("Fisierul %1 exista!\nDoriti sa-l suprascrieti?");
inline const QString CannotDelete = QStringLiteral("Nu pot sterge fisierul ");
inline const QString NoWorkFolder = QStringLiteral("Nu s-a reusit crearea directorului temporar!!!");
inline const QString NoMeta = QStringLiteral("Nu s-a reusit crearea fisierului temporar meta.xml!!!");
inline const QString NoStyles = QStringLiteral("Nu s-a reusit crearea fisierului temporar styles.xml!!!");
inline const QString NoContent = QStringLiteral("Nu s-a reusit crearea fisierului temporar content.xml!!!");
inline const QString NoManifest = QStringLiteral("Nu s-a reusit crearea fisierului temporar manifest.xml!!!");
inline const QString Done = QStringLiteral("Export incheiat!!!");
inline const QString Failed = QStringLiteral("Eroare export!!!");
// The caption of the overwrite question.
inline const QString Caption = QStringLiteral("ATENTIE!");
} // namespace OdsText

// The namespace name bound to `prefix` in the packages ("" for an unknown prefix).
QString OdsNamespace(const QString& prefix);

// The prefixes each root declares, in order.
namespace OdsPrefixes {
extern const QStringList Meta12;    // meta.xml of the list export
extern const QStringList Styles12;  // styles.xml of the list export (26)
extern const QStringList Content12; // content.xml of the list export (30)
extern const QStringList Meta11;    // meta.xml of the data-only export
extern const QStringList Report11;  // content.xml and styles.xml of the data-only export (25)
} // namespace OdsPrefixes

// The writer's failure to put the package together (the zip step, the final file).
class OdsExportError : public std::runtime_error
{
public:
    explicit OdsExportError(const QString& message, const QString& reason = QString())
        : std::runtime_error(message.toUtf8().toStdString()), m_reason(reason.isEmpty() ? message : reason)
    {
    }
    // The cause alone, for a caller that words the failure itself.
    const QString& Reason() const { return m_reason; }

private:
    QString m_reason;
};

// One XML part being written to a file, streamed: nothing of it is kept in memory.
class OdsXmlPart
{
public:
    // Opens `path` for writing and writes the XML declaration.
    explicit OdsXmlPart(const QString& path);
    bool IsOpen() const { return m_open; }
    QXmlStreamWriter& Xml() { return m_xml; }

    // Starts `element` with the xmlns attributes of `prefixes`.
    void StartRoot(const QString& element, const QStringList& prefixes);
    // Ends the document and closes the file; false when anything failed to be written.
    bool Finish();

private:
    QFile m_file;
    QXmlStreamWriter m_xml;
    bool m_open = false;
};

// The manifest part of a package folder: META-INF made afresh (whatever lay there removed),
// "META-INF/manifest.xml" opened in it; null when either fails.
std::unique_ptr<OdsXmlPart> NewManifestPart(const QString& folder);

class ZipStreamWriter;

// Spreadsheet XML written in pieces into an archive entry or a file: the markup as bytes, texts
// escaped as QXmlStreamWriter escapes them and encoded as UTF-8 on the way. A list of 100,000 rows
// makes about 200 MB of content, so nothing here makes a QString or a node per cell.
class OdsXmlOut
{
public:
    // Into the entry `zip` has begun; a failure raises OdsExportError.
    explicit OdsXmlOut(ZipStreamWriter& zip);
    // Into the open `device`; a failure shows in Finish.
    explicit OdsXmlOut(QIODevice& device);
    OdsXmlOut(const OdsXmlOut&) = delete;
    OdsXmlOut& operator=(const OdsXmlOut&) = delete;

    void Markup(const char* text) { m_bytes.append(text); }
    void Markup(const QByteArray& text) { m_bytes.append(text); }
    // `text` (free of what XML cannot hold, see XmlSafeText) escaped for an element's text or,
    // with `attribute`, for an attribute's value in quotes.
    void Escaped(QStringView text, bool attribute);
    // The start of `element` with the xmlns attributes of `prefixes`, left open for further
    // attributes.
    void StartRoot(const char* element, const QStringList& prefixes);

    // A text cell: `text` in one paragraph.
    void StringCell(QStringView text)
    {
        Markup("<table:table-cell office:value-type=\"string\"><text:p>");
        Escaped(text, false);
        Markup("</text:p></table:table-cell>");
    }
    // A number cell of cell style `style` (none when null) up to the opening quote of its value.
    void FloatCellStart(const char* style)
    {
        Markup("<table:table-cell");
        if (style) {
            Markup(" table:style-name=\"");
            Markup(style);
            Markup("\"");
        }
        Markup(" office:value-type=\"float\" office:value=\"");
    }
    // A number cell whose value and paragraph are `text`.
    void FloatCell(const char* style, QStringView text)
    {
        FloatCellStart(style);
        Escaped(text, true);
        Markup("\"><text:p>");
        Escaped(text, false);
        Markup("</text:p></table:table-cell>");
    }

    // Room for `size` more bytes at the end, to be written through the pointer returned; Commit
    // with the end of what was written then takes them (and gives back the rest of the room).
    char* Room(qsizetype size)
    {
        const qsizetype at = m_bytes.size();
        m_bytes.resize(at + size);
        return m_bytes.data() + at;
    }
    void Commit(const char* end) { m_bytes.resize(end - m_bytes.constData()); }

    // Hands what was written so far on once it is a piece's worth.
    void Pass()
    {
        if (m_bytes.size() >= kPiece)
            Flush();
    }
    // Hands everything on; false when a file could not take it.
    bool Finish();

private:
    static constexpr qsizetype kPiece = qsizetype(256) << 10;
    void Flush();

    ZipStreamWriter* m_zip = nullptr;
    QIODevice* m_device = nullptr;
    bool m_failed = false;
    QByteArray m_bytes;
};

// Writes `lines`, each followed by CR LF, to `path`; false on any failure.
bool WriteFixedText(const QString& path, const QStringList& lines);

// A new working folder for one export under `tempFolder` (the application's private one),
// removed with everything in it when the returned object goes. nullptr when it cannot be made.
std::unique_ptr<QTemporaryDir> MakeOdsWorkFolder(const QString& tempFolder);

// True when an existing `target` can be replaced by a new file: a file (not a folder) in a
// folder we may write into. The old file stays until the new one is complete.
bool CanReplaceFile(const QString& target);

// The start of an export to `target`: asks before an existing file is replaced and makes the
// working folder under `tempFolder`, telling the user when either fails. nullptr when the export
// stops there.
std::unique_ptr<QTemporaryDir> StartOdsExport(Shell& shell, const QString& tempFolder, const QString& target);

// A zip archive written front to back into a file beside `zipPath` and put in its place only once
// complete (Finish): each entry is deflated (or stored) as it is written, so a large part is held
// neither whole in memory nor in a file first. An archive not finished is discarded. Every failure raises
// OdsExportError with the reason ("Eroare export!!!" and the archive's path first).
class ZipStreamWriter
{
public:
    // What the archive states besides the data. Each package keeps its form, so that the same
    // export gives the same bytes.
    struct Form
    {
        int level;       // of deflate; the entries' flags say "maximum" for 9
        int memoryLevel; // zlib's: it changes the deflated bytes
        quint16 madeBy;  // host and ZIP version, in the directory
        bool utf8Always; // every name flagged as UTF-8, else only those beyond ASCII
        bool ownStamps;  // an entry of a file takes the file's time and mode, any other entry the
                         // time it begins and 0666; else each entry the archive's time and 0644
    };
    // For a large part written as it is made: zlib's default level (level 9 takes about twice the
    // time for 2 % fewer bytes).
    static constexpr Form kFast{6, 8, (3 << 8) | 20, true, false};
    // For the small packages: the fewest bytes, every entry stamped as common zip tools stamp it.
    static constexpr Form kSmall{9, 9, (3 << 8) | 63, false, true};

    explicit ZipStreamWriter(const QString& zipPath, const Form& form = kFast);
    ~ZipStreamWriter();
    ZipStreamWriter(const ZipStreamWriter&) = delete;
    ZipStreamWriter& operator=(const ZipStreamWriter&) = delete;

    // An entry of the bytes of the file `path`; a file that is not there is left out.
    void AddFile(const QString& name, const QString& path);
    // An entry of `bytes`, deflated or, with `stored`, as they are.
    void AddBytes(const QString& name, const QByteArray& bytes, bool stored = false);
    // An entry written piece by piece: BeginEntry, any number of Write, EndEntry.
    void BeginEntry(const QString& name, bool stored = false);
    void Write(const char* data, size_t size);
    void Write(const QByteArray& bytes) { Write(bytes.constData(), size_t(bytes.size())); }
    void EndEntry();
    // Writes the directory and puts the archive in place of `zipPath`.
    void Finish();

private:
    struct Entry;
    struct State;
    [[noreturn]] void Fail(const QString& reason) const;
    void Begin(const QString& name, bool stored, const QDateTime& time, quint32 attributes);
    void Deflate(const char* data, size_t size, int flush);
    void Flush();

    QString m_path;
    std::unique_ptr<State> m_state;
};

// Zips the files of `folder` named in `entries` (relative paths, in that order; missing ones
// are left out) into `zipPath`, in the small form, with no "mimetype" entry. The archive appears
// under its name only once it is complete. Raises OdsExportError with the reason.
void ZipWorkFolder(const QString& folder, const QStringList& entries, const QString& zipPath);

// Puts `source` in the place of `target` (replacing it) and removes `source`; the target is
// never seen half-written, and the new one is on the disk (file and folder synced) before it takes
// the name. Works across file systems. False on failure (source then stays), with the system's
// reason in `error` when given.
bool MoveFileReplacing(const QString& source, const QString& target, QString* error = nullptr);
