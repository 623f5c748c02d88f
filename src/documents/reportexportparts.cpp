/*
 * Helpers the report exports share. PartFile writes the output to a hidden, randomly named file
 * beside the target and renames it onto the target only on Commit; a part that is never committed
 * is deleted when the PartFile is destroyed, so callers Write and then Commit. Ticker brackets a
 * run with the monitor's Started and Finished calls and asks it after each step whether to go on.
 * The remaining functions build OpenDocument packages: the zip with its mimetype entry, the
 * manifest, serialized pugixml documents, the content root and the "ce" cell styles, with lengths
 * in inches at 96 units to the inch.
 */
#include "documents/reportexportparts.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include "common/define.h"
#include "common/durablefile.h"
#include "documents/odspackage.h"

namespace LayoutExports {

PartFile::PartFile(const QString& target) : m_target(target)
{
    const QFileInfo info(target);
    // The part file sits in the target's directory as ".<name>.<8 hex digits>.part", so the later
    // rename stays within one directory.
    m_part = info.absolutePath() + QStringLiteral("/.") + info.fileName() +
             QStringLiteral(".%1.part").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
}

PartFile::~PartFile()
{
    if (!m_committed)
        QFile::remove(m_part);
}

bool PartFile::Write(const QByteArray& bytes, QString* error)
{
    QString reason;
    const bool ok = WriteWholeFile(m_part, bytes, &reason);
    // error is written through whenever the write fails, so it must not be null.
    if (!ok)
        *error = QStringLiteral("Fisierul %1 nu poate fi scris: %2").arg(m_target, reason);
    return ok;
}

bool PartFile::Commit(QString* error)
{
    // The part (whoever wrote it) reaches the disk before it takes the target's name in one step.
    QString reason;
    if (!RenameSynced(m_part, m_target, &reason)) {
        *error = QStringLiteral("Fisierul %1 nu poate fi scris: %2").arg(m_target, reason);
        return false;
    }
    // Once set, this stops the destructor from removing the part's path.
    m_committed = true;
    return true;
}

Ticker::Ticker(ReportMonitor* monitor, int total) : m_monitor(monitor)
{
    // Started runs at construction and Finished at destruction, so a Ticker's lifetime is the
    // monitored run.
    if (m_monitor)
        m_monitor->Started(total);
}

Ticker::~Ticker()
{
    if (m_monitor)
        m_monitor->Finished();
}

bool Ticker::Tick()
{
    ++m_done;
    // Without a monitor every tick continues. A false result is what the exports treat as
    // cancellation.
    return !m_monitor || m_monitor->Continue(m_done, m_done);
}

QString Inches(double units)
{
    // Uses 96 units to the inch with four decimals: 144 gives "1.5000in".
    return QString::number(units / 96.0, 'f', 4) + QStringLiteral("in");
}

// --- OpenDocument packages ----------------------------------------------------------------------

bool WritePackage(const QString& path, const QByteArray& mimetype,
                  const std::vector<std::pair<QByteArray, QByteArray>>& entries, QString* error)
{
    try {
        ZipStreamWriter zip(path, ZipStreamWriter::kSmall);
        // The media type comes first and uncompressed, so readers can tell the format.
        zip.AddBytes(QStringLiteral("mimetype"), mimetype, true);
        for (const auto& [name, bytes] : entries)
            zip.AddBytes(QString::fromUtf8(name), bytes);
        zip.Finish();
        return true;
    } catch (const OdsExportError& e) {
        *error = e.Reason();
        return false;
    }
}

QByteArray Manifest(const char* mediaType, const std::vector<QByteArray>& parts)
{
    QByteArray out =
        QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                   "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" "
                   "manifest:version=\"1.2\">\n"
                   " <manifest:file-entry manifest:full-path=\"/\" manifest:version=\"1.2\" manifest:media-type=\"") +
        mediaType + "\"/>\n";
    for (const QByteArray& part : parts)
        out += " <manifest:file-entry manifest:full-path=\"" + part + "\" manifest:media-type=\"text/xml\"/>\n";
    return out + "</manifest:manifest>\n";
}

QByteArray Saved(const pugi::xml_document& doc)
{
    struct Writer : pugi::xml_writer
    {
        QByteArray bytes;
        void write(const void* data, size_t size) override
        {
            bytes.append(static_cast<const char*>(data), qsizetype(size));
        }
    } writer;
    // Raw format adds no indentation or line breaks; the writer gathers the bytes pugixml emits in
    // pieces.
    doc.save(writer, "", pugi::format_raw, pugi::encoding_utf8);
    return writer.bytes;
}

pugi::xml_node DocumentContent(pugi::xml_document& doc)
{
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    pugi::xml_node root = doc.append_child("office:document-content");
    for (const char* prefix : {"office", "style", "text", "table", "fo", "number"})
        root.append_attribute((QByteArray("xmlns:") + prefix).constData()) =
            OdsNamespace(QLatin1String(prefix)).toUtf8().constData();
    root.append_attribute("office:version") = "1.2";
    return root;
}

QByteArray XmlText(const QString& text)
{
    return XmlSafeText(text).toUtf8();
}

void AddCellStyle(pugi::xml_node styles, const ItemStyle& s, const QByteArray& name, const char* family,
                  const QByteArray& dataStyle)
{
    pugi::xml_node style = styles.append_child("style:style");
    style.append_attribute("style:name") = name.constData();
    style.append_attribute("style:family") = family;
    if (!dataStyle.isEmpty())
        style.append_attribute("style:data-style-name") = dataStyle.constData();
    pugi::xml_node text = style.append_child("style:text-properties");
    text.append_attribute("style:font-name") = XmlText(s.font.name).constData();
    text.append_attribute("fo:font-family") = XmlText(s.font.name).constData();
    // Pixels to points at 0.75: 16 px gives 12pt.
    text.append_attribute("fo:font-size") = QStringLiteral("%1pt").arg(s.font.pixelHeight * 0.75).toUtf8().constData();
    if (s.font.bold)
        text.append_attribute("fo:font-weight") = "bold";
    pugi::xml_node paragraph = style.append_child("style:paragraph-properties");
    paragraph.append_attribute("fo:text-align") = (s.align & Qt::AlignRight)     ? "end"
                                                  : (s.align & Qt::AlignHCenter) ? "center"
                                                                                 : "start";
}

void AddCellStyles(pugi::xml_node styles, const PreparedReport& report, const char* family)
{
    for (size_t i = 0; i < report.styles.size(); ++i)
        AddCellStyle(styles, report.styles[i], "ce" + QByteArray::number(qsizetype(i)), family);
}

} // namespace LayoutExports
