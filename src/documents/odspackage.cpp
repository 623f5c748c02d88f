#include "documents/odspackage.h"

#include <filesystem>
#include <system_error>

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QTemporaryDir>

#include <zip.h>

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

bool MoveFileReplacing(const QString& source, const QString& target)
{
    std::error_code ec;
    std::filesystem::rename(QFile::encodeName(source).toStdString(), QFile::encodeName(target).toStdString(), ec);
    if (!ec)
        return true;
    if (ec != std::errc::cross_device_link)
        return false;
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    while (!in.atEnd()) {
        const QByteArray chunk = in.read(1 << 20);
        if (chunk.isEmpty() || out.write(chunk) != chunk.size()) {
            out.cancelWriting();
            break;
        }
    }
    if (!CommitSaveFile(out))
        return false;
    in.close();
    QFile::remove(source);
    return true;
}
