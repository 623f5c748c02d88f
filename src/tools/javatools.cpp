#include "tools/javatools.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

#include "anaf/httpclient.h"
#include "common/deployment.h"
#include "storage/log.h"
#include "storage/tdm.h"
#include "tools/toolarchive.h"

namespace {

// The texts of one archive download.
struct DownloadTexts
{
    QString logCategory;
    QString errorText;      // the message follows
    QString downloadFailed; // the code follows
    QString tempFileText;
};

DownloadTexts TextsFor(const QString& label, bool isRuntime)
{
    if (isRuntime)
        return {QStringLiteral("Eroare arhiva JRE8"), QStringLiteral("Eroare arhiva JRE8 \n"),
                QStringLiteral("Eroare descarcare JRE8 "), QStringLiteral("Eroare deschidere fisier temporar JRE8!!")};
    return {QStringLiteral("Eroare arhiva ") + label, QStringLiteral("Eroare arhiva ") + label + QStringLiteral(" \n"),
            QStringLiteral("Eroare descarcare ") + label,
            QStringLiteral("Eroare deschidere fisier temporar ") + label + QStringLiteral("!!")};
}

QString DownloadBase()
{
    QString base = ReadDeployment(DeploymentKeys::DownloadBase);
    if (!base.isEmpty() && !base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    return base;
}

// Archives are fetched only from an HTTPS download base.
bool CanDownload()
{
    return DownloadBase().startsWith(QStringLiteral("https://"), Qt::CaseInsensitive);
}

// What the user reads when a tool is missing and there is nowhere to fetch it from: what is
// missing, where it goes and where the authority publishes it.
QString NotInstalledText(Tdm& dm, JavaTool tool)
{
    const QString tools = QDir::toNativeSeparators(ToolsFolder(dm));
    if (tool == JavaTool::Validator)
        return QStringLiteral("Validatorul ANAF DUKIntegrator nu este instalat: lipseste %1/%2/DUKIntegrator.jar.\n"
                              "Descarcati kitul DUKIntegrator de pe www.anaf.ro (Servicii online > Descarcare "
                              "declaratii) si copiati continutul folderului \"dist\" din kit in %1/%2; "
                              "sau setati download_base in tivra.ini (vezi README).")
            .arg(tools, kValidatorFolder);
    return QStringLiteral("Convertorul ANAF din XML in PDF nu este instalat: lipsesc %1/%2/dist/xmltopdfinv.jar "
                          "si %1/%2/dist/generareFactura.jar.\n"
                          "Descarcati aplicatia de conversie XML in PDF de pe pagina \"Informatii tehnice\" "
                          "RO e-Factura (mfinante.gov.ro) si dezarhivati-o in %1/%2; "
                          "sau setati download_base in tivra.ini (vezi README).")
        .arg(tools, kPdfToolFolder);
}

QString NoJavaText()
{
    return QStringLiteral("Java nu este instalat: instalati pachetul default-jre-headless "
                          "(sudo apt install default-jre-headless) sau setati java in tivra.ini (vezi README).");
}

// The runtime comes from the tools archive only when the installation says so; otherwise the
// system's Java runs the jars.
bool RuntimeFromArchive()
{
    const QString mode = ReadDeployment(DeploymentKeys::JavaRuntime).trimmed();
    return mode.compare(QStringLiteral("download"), Qt::CaseInsensitive) == 0;
}

QString BundledLauncher(Tdm& dm)
{
    return ToolsFolder(dm) + QLatin1Char('/') + kJreFolder + QStringLiteral("/bin/java");
}

// The expected SHA-256 (lower-case hex) of `archiveName` from the manifest; "" when the manifest
// cannot be read or does not list the archive. A manifest is lines "<hex>  <name>" (sha256sum).
QString ExpectedSha256(const QString& archiveName, QString& problem)
{
    const QString manifest = ReadDeployment(DeploymentKeys::ToolsManifest);
    QByteArray text;
    if (manifest.startsWith(QLatin1Char('/'))) {
        // A manifest kept with the installation: the strongest form, nothing fetched can change it.
        QFile file(manifest);
        if (!file.open(QIODevice::ReadOnly)) {
            problem = QStringLiteral("Manifestul sumelor de control nu poate fi citit");
            return {};
        }
        text = file.readAll();
    } else {
        const QString url =
            manifest.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive) ? manifest : DownloadBase() + manifest;
        if (!url.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive)) {
            problem = QStringLiteral("Manifestul sumelor de control lipseste");
            return {};
        }
        HttpClient client;
        const HttpResult result = client.Get(url, CallLimit::kToolManifest);
        if (!result.transportOk || result.httpStatus < 200 || result.httpStatus > 299) {
            problem = QStringLiteral("Manifestul sumelor de control nu poate fi descarcat");
            return {};
        }
        text = result.body;
    }
    for (const QByteArray& rawLine : text.split('\n')) {
        const QList<QByteArray> parts = rawLine.simplified().split(' ');
        if (parts.size() != 2)
            continue;
        QByteArray name = parts[1];
        if (name.startsWith('*')) // sha256sum's binary mark
            name.remove(0, 1);
        if (QString::fromUtf8(name) == archiveName && parts[0].size() == 64)
            return QString::fromLatin1(parts[0]).toLower();
    }
    problem = QStringLiteral("Suma de control lipseste pentru ") + archiveName;
    return {};
}

QString FileSha256(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return {};
    return QString::fromLatin1(hash.result().toHex());
}

// One download of `folder` + ".zip" into "duk" with the texts of its operation.
QString DownloadArchive(Tdm& dm, const QString& folder, const DownloadTexts& texts)
{
    // The folder is removed before the transfer: it must be a plain name inside "duk".
    if (folder.isEmpty() || folder.contains(QLatin1Char('/')) || folder.contains(QLatin1Char('\\')) ||
        folder == QStringLiteral(".") || folder == QStringLiteral(".."))
        return texts.downloadFailed + QString::number(-1);
    // Without a place to fetch from nothing is removed either: a folder the user unpacked stays.
    const QString base = DownloadBase();
    if (!CanDownload())
        return texts.downloadFailed + QString::number(-1);
    const QString tools = ToolsFolder(dm);
    QDir().mkpath(tools);
    QDir(tools + QLatin1Char('/') + folder).removeRecursively();

    const QString archiveName = folder + QStringLiteral(".zip");
    const QString temp = dm.MakeTempFileName();

    HttpClient client;
    HttpRequest request(CallLimit::kToolArchive);
    request.url = base + QStringLiteral("duk/") + QString::fromLatin1(QUrl::toPercentEncoding(archiveName));
    request.replyFile = temp;
    const HttpResult result = client.Perform(request);
    if (!result.transportOk) {
        QFile::remove(temp);
        // The code alone does not say what went wrong (a stalled server, a full disk): its cause
        // follows it and is kept in the journal.
        const QString cause = result.errorText.trimmed().isEmpty() ? QStringLiteral("cod curl %1").arg(result.curlCode)
                                                                   : result.errorText.trimmed();
        const QString failure = texts.downloadFailed + QString::number(-result.curlCode) + QLatin1Char('\n') + cause;
        WriteLog(dm, texts.logCategory, failure);
        return failure;
    }
    if (result.httpStatus < 200 || result.httpStatus > 299) {
        QFile::remove(temp);
        return texts.downloadFailed + QString::number(result.httpStatus);
    }
    if (!QFileInfo::exists(temp) || QFileInfo(temp).size() == 0) {
        QFile::remove(temp);
        return texts.tempFileText;
    }

    QString problem;
    const QString expected = ExpectedSha256(archiveName, problem);
    if (problem.isEmpty() && FileSha256(temp) != expected)
        problem = QStringLiteral("Suma de control diferita");
    if (problem.isEmpty())
        problem = ExtractToolArchive(temp, tools, folder);
    QFile::remove(temp);
    if (!problem.isEmpty()) {
        WriteLog(dm, texts.logCategory, problem);
        return texts.errorText + problem;
    }
    return QStringLiteral("Ok");
}

} // namespace

QString ToolsFolder(Tdm& dm)
{
    return dm.AppFolder + QStringLiteral("duk");
}

QString JavaLauncher(Tdm& dm)
{
    const QString bundled = BundledLauncher(dm);
    const QFileInfo bundledInfo(bundled);
    if (bundledInfo.isFile() && bundledInfo.isExecutable())
        return bundled;
    if (RuntimeFromArchive())
        return {};
    const QString configured = ReadDeployment(DeploymentKeys::Java).trimmed();
    if (!configured.isEmpty())
        return QFileInfo(configured).isExecutable() ? configured : QString();
    return QStandardPaths::findExecutable(QStringLiteral("java"));
}

bool PdfToolPresent(Tdm& dm, const QString& folder)
{
    const QString root = ToolsFolder(dm) + QLatin1Char('/') + folder;
    return QFileInfo(root).isDir() && QFileInfo::exists(root + QStringLiteral("/dist/xmltopdfinv.jar")) &&
           QFileInfo::exists(root + QStringLiteral("/dist/generareFactura.jar"));
}

bool ValidatorPresent(Tdm& dm, const QString& folder)
{
    const QString root = ToolsFolder(dm) + QLatin1Char('/') + folder;
    return QFileInfo(root).isDir() && QFileInfo::exists(root + QStringLiteral("/DUKIntegrator.jar"));
}

QString DownloadJavaRuntime(Tdm& dm)
{
    return DownloadArchive(dm, kJreFolder, TextsFor(kJreFolder, true));
}

QString DownloadTool(Tdm& dm, const QString& folder)
{
    return DownloadArchive(dm, folder, TextsFor(folder, false));
}

QString DownloadValidator(Tdm& dm, const QString& folder)
{
    return DownloadArchive(dm, folder, TextsFor(QStringLiteral("duk_") + folder, false));
}

QString DownloadJavaTools(Tdm& dm, JavaTool tool)
{
    const bool validator = tool == JavaTool::Validator;
    const QString folder = validator ? kValidatorFolder : kPdfToolFolder;

    if (JavaLauncher(dm).isEmpty() && RuntimeFromArchive()) {
        if (!CanDownload())
            return QStringLiteral("Eroare descarcare jre\n") +
                   QStringLiteral("Java 8 nu este instalat: lipseste %1/%2/bin/java; setati download_base in "
                                  "tivra.ini, sau java_runtime=system (vezi README).")
                       .arg(QDir::toNativeSeparators(ToolsFolder(dm)), kJreFolder);
        ShowStatus(dm, QStringLiteral("Descarcare JRE8"));
        const QString result = DownloadJavaRuntime(dm);
        ShowStatus(dm, QString());
        if (result != QStringLiteral("Ok"))
            return QStringLiteral("Eroare descarcare jre\n") + result;
    }

    const bool present = validator ? ValidatorPresent(dm, folder) : PdfToolPresent(dm, folder);
    const QString failed = validator ? QStringLiteral("Eroare descarcare duk\n")
                                     : QStringLiteral("Eroare descarcare ") + folder + QStringLiteral("\n");
    if (!present && !CanDownload())
        return failed + NotInstalledText(dm, tool);
    if (!present) {
        ShowStatus(dm, validator ? QStringLiteral("Descarcare duk_") + folder : QStringLiteral("Descarcare ") + folder);
        const QString result = validator ? DownloadValidator(dm, folder) : DownloadTool(dm, folder);
        ShowStatus(dm, QString());
        if (result != QStringLiteral("Ok"))
            return failed + result;
    }

    const bool haveJava = !JavaLauncher(dm).isEmpty();
    if (haveJava && (validator ? ValidatorPresent(dm, folder) : PdfToolPresent(dm, folder)))
        return {};
    QString incomplete;
    switch (tool) {
    case JavaTool::PdfConverter:
        incomplete = QStringLiteral("Java sau GenerareFactura incomplet!!!");
        break;
    case JavaTool::PdfFolderConverter:
        incomplete = QStringLiteral("Java sau GenerareFacturaAll incomplet!!!");
        break;
    case JavaTool::Validator:
        incomplete = QStringLiteral("Java sau duk incomplet!!!");
        break;
    }
    return haveJava ? incomplete : incomplete + QLatin1Char('\n') + NoJavaText();
}
