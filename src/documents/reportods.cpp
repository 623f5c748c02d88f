#include "documents/reportods.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "common/define.h"
#include "common/shell.h"
#include "documents/odspackage.h"
#include "storage/tdm.h"

namespace {

void Attributes(QXmlStreamWriter& x, std::initializer_list<std::pair<const char*, const char*>> attributes)
{
    for (const auto& [name, value] : attributes)
        x.writeAttribute(QLatin1String(name), QLatin1String(value));
}

} // namespace

bool WriteReportOdsMeta(const QString& folder, const QString& baseName)
{
    OdsXmlPart part(QDir(folder).filePath(QStringLiteral("meta.xml")));
    if (!part.IsOpen())
        return false;
    QXmlStreamWriter& x = part.Xml();
    part.StartRoot(QStringLiteral("office:document-meta"), OdsPrefixes::Meta11);
    x.writeAttribute(QStringLiteral("office:version"), QStringLiteral("1.1"));
    x.writeStartElement(QStringLiteral("office:meta"));
    x.writeTextElement(QStringLiteral("meta:generator"), XmlSafeText(baseName));
    x.writeTextElement(QStringLiteral("meta:editing-cycles"), QStringLiteral("0"));
    return part.Finish();
}

bool WriteReportOdsManifest(const QString& folder)
{
    const std::unique_ptr<OdsXmlPart> made = NewManifestPart(folder);
    if (!made)
        return false;
    OdsXmlPart& part = *made;
    QXmlStreamWriter& x = part.Xml();
    part.StartRoot(QStringLiteral("manifest:manifest"), {QStringLiteral("manifest")});
    // No version attributes: readers then accept styles.xml although it is not listed.
    for (const auto& [type, path] : {std::pair{"application/vnd.oasis.opendocument.spreadsheet", "/"},
                                     std::pair{"text/xml", "content.xml"}, std::pair{"text/xml", "meta.xml"}}) {
        x.writeEmptyElement(QStringLiteral("manifest:file-entry"));
        Attributes(x, {{"manifest:media-type", type}, {"manifest:full-path", path}});
    }
    return part.Finish();
}

bool WriteReportOdsStyles(const QString& folder)
{
    OdsXmlPart part(QDir(folder).filePath(QStringLiteral("styles.xml")));
    if (!part.IsOpen())
        return false;
    QXmlStreamWriter& x = part.Xml();
    part.StartRoot(QStringLiteral("office:document-styles"), OdsPrefixes::Report11);
    x.writeAttribute(QStringLiteral("office:version"), QStringLiteral("1.1"));

    x.writeStartElement(QStringLiteral("office:font-face-decls"));
    x.writeEmptyElement(QStringLiteral("style:font-face"));
    Attributes(x, {{"style:name", "Arial"},
                   {"svg:font-family", "Arial"},
                   {"style:font-family-generic", "swiss"},
                   {"style:font-pitch", "variable"}});
    x.writeEndElement();

    x.writeStartElement(QStringLiteral("office:styles"));
    x.writeStartElement(QStringLiteral("style:default-style"));
    Attributes(x, {{"style:family", "table-cell"}});
    x.writeEmptyElement(QStringLiteral("style:paragraph-properties"));
    Attributes(x, {{"style:tab-stop-distance", "0.5in"}});
    x.writeEmptyElement(QStringLiteral("style:text-properties"));
    Attributes(x, {{"style:font-name", "Arial"},
                   {"fo:language", "en"},
                   {"fo:country", "US"},
                   {"style:font-name-asian", "Arial Unicode MS"},
                   {"style:language-asian", "zh"},
                   {"style:country-asian", "CN"},
                   {"style:font-name-complex", "Tahoma"},
                   {"style:language-complex", "hi"},
                   {"style:country-complex", "IN"}});
    x.writeEndElement();

    x.writeStartElement(QStringLiteral("number:number-style"));
    Attributes(x, {{"style:name", "N0"}});
    x.writeEmptyElement(QStringLiteral("number:number"));
    Attributes(x, {{"number:min-integer-digits", "1"}});
    x.writeEndElement();

    x.writeStartElement(QStringLiteral("style:style"));
    Attributes(x, {{"style:name", "Default"}, {"style:family", "table-cell"}});
    x.writeEmptyElement(QStringLiteral("style:text-properties"));
    Attributes(x, {{"style:font-name-asian", "Microsoft YaHei"}, {"style:font-name-complex", "Lucida Sans"}});
    x.writeEndElement();

    x.writeStartElement(QStringLiteral("style:style"));
    Attributes(x, {{"style:name", "Result"}, {"style:family", "table-cell"}, {"style:parent-style-name", "Default"}});
    x.writeEmptyElement(QStringLiteral("style:text-properties"));
    Attributes(x, {{"fo:font-style", "italic"},
                   {"style:text-underline-style", "solid"},
                   {"style:text-underline-width", "auto"},
                   {"style:text-underline-color", "font-color"},
                   {"fo:font-weight", "bold"}});
    x.writeEndElement();
    x.writeEndElement(); // office:styles
    return part.Finish();
}

bool WriteReportOdsContent(const QString& folder, SheetRows* source, RowProgress* progress)
{
    QFile file(QDir(folder).filePath(QStringLiteral("content.xml")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // The cells of the list export, with this package's own rule: only floating-point fields are
    // numbers, every cell has its paragraph.
    OdsXmlOut out(file);
    out.Markup("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    out.StartRoot("office:document-content", OdsPrefixes::Report11);
    out.Markup(" office:version=\"1.1\"><office:body>");
    if (source) {
        const std::vector<SheetField>& fields = source->Fields();
        out.Markup("<office:spreadsheet><table:table table:name=\"Export\" table:style-name=\"ta1\">"
                   "<table:table-row table:style-name=\"ro1\">");
        for (const SheetField& f : fields)
            out.StringCell(XmlSafeText(f.DisplayName()));
        out.Markup("</table:table-row>");

        if (progress)
            progress->Start(source->RowCount());
        while (source->NextRow()) {
            out.Markup("<table:table-row table:style-name=\"ro1\">");
            for (int p = 0; p < int(fields.size()); ++p) {
                const FieldKind kind = fields[size_t(p)].kind;
                const QString text = XmlSafeText(FieldText(source->Value(p), kind));
                if (kind == FieldKind::Float)
                    out.FloatCell(nullptr, text);
                else
                    out.StringCell(text);
            }
            out.Markup("</table:table-row>");
            out.Pass();
            if (progress)
                progress->Step();
        }
        if (progress)
            progress->Finish();
        out.Markup("</table:table></office:spreadsheet>");
    } else {
        out.Markup("<office:spreadsheet/>");
    }
    out.Markup("</office:body></office:document-content>\n");
    const bool written = out.Finish() && file.flush();
    file.close();
    return written && file.error() == QFileDevice::NoError;
}

bool ExportReportDataToOds(Tdm& dm, const QString& target, const QString& baseName, SheetRows* source,
                           RowProgress* progress)
{
    Shell& shell = dm.shell;
    const std::unique_ptr<QTemporaryDir> work = StartOdsExport(shell, dm.TempFolder, target);
    if (!work)
        return false;
    const QString folder = work->path();
    if (!WriteReportOdsMeta(folder, baseName)) {
        shell.ShowMessage(OdsText::NoMeta);
        return false;
    }
    if (!WriteReportOdsManifest(folder)) {
        shell.ShowMessage(OdsText::NoManifest);
        return false;
    }
    if (!WriteReportOdsStyles(folder))
        shell.ShowMessage(OdsText::NoStyles);
    if (!WriteReportOdsContent(folder, source, progress)) {
        shell.ShowMessage(OdsText::NoContent);
        return false;
    }

    // The archive is made beside the working folder (the application's own temporary folder)
    // and then put in the target's place.
    const QString archive = folder + QStringLiteral(".zip");
    ZipWorkFolder(folder,
                  {QStringLiteral("meta.xml"), QStringLiteral("META-INF/manifest.xml"), QStringLiteral("styles.xml"),
                   QStringLiteral("content.xml")},
                  archive);
    QString reason;
    if (!MoveFileReplacing(archive, target, &reason)) {
        QFile::remove(archive);
        shell.ShowMessage(OdsText::Failed + QStringLiteral("\nNu se poate scrie fisierul ") + target +
                          QStringLiteral(": ") + reason);
        return false;
    }
    shell.ShowMessage(OdsText::Done);
    return true;
}
