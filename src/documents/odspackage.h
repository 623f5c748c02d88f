#pragma once

#include <memory>
#include <stdexcept>

#include <QFile>
#include <QString>
#include <QStringList>
#include <QXmlStreamWriter>

class QTemporaryDir;
class Shell;

// What the two spreadsheet writers share: the namespace names, the part files written into a
// working folder, and the zip step.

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
    explicit OdsExportError(const QString& message) : std::runtime_error(message.toUtf8().toStdString()) {}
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
// complete (Finish): each entry is deflated as it is written, so a large part is held neither
// whole in memory nor in a file first. An archive not finished is discarded. Every failure raises
// OdsExportError with the reason ("Eroare export!!!" and the archive's path first).
class ZipStreamWriter
{
public:
    // zlib's own default level: level 9 takes about twice the time for 2 % fewer bytes.
    static constexpr int kLevel = 6;

    explicit ZipStreamWriter(const QString& zipPath, int level = kLevel);
    ~ZipStreamWriter();
    ZipStreamWriter(const ZipStreamWriter&) = delete;
    ZipStreamWriter& operator=(const ZipStreamWriter&) = delete;

    // An entry of the bytes of the file `path`; a file that is not there is left out.
    void AddFile(const QString& name, const QString& path);
    // An entry written piece by piece: BeginEntry, any number of Write, EndEntry.
    void BeginEntry(const QString& name);
    void Write(const char* data, size_t size);
    void Write(const QByteArray& bytes) { Write(bytes.constData(), size_t(bytes.size())); }
    void EndEntry();
    // Writes the directory and puts the archive in place of `zipPath`.
    void Finish();

private:
    struct Entry;
    struct State;
    [[noreturn]] void Fail(const QString& reason) const;
    void Deflate(const char* data, size_t size, int flush);
    void Flush();

    QString m_path;
    std::unique_ptr<State> m_state;
};

// Zips the files of `folder` named in `entries` (relative paths, in that order; missing ones
// are left out) into `zipPath`, deflated, with no "mimetype" entry. The archive appears under
// its name only once it is complete. Raises OdsExportError with the reason.
void ZipWorkFolder(const QString& folder, const QStringList& entries, const QString& zipPath);

// Puts `source` in the place of `target` (replacing it) and removes `source`; the target is
// never seen half-written. Works across file systems. False on failure (source then stays), with
// the system's reason in `error` when given.
bool MoveFileReplacing(const QString& source, const QString& target, QString* error = nullptr);
