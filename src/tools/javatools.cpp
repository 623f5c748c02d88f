#include "tools/javatools.h"

#include <memory>

#include <sys/stat.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

#include <zip.h>

#include "anaf/httpclient.h"
#include "common/deployment.h"
#include "storage/log.h"
#include "storage/tdm.h"

namespace {

struct ZipCloser
{
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser
{
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ZipHandle = std::unique_ptr<zip_t, ZipCloser>;
using ZipFileHandle = std::unique_ptr<zip_file_t, ZipFileCloser>;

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
        const HttpResult result = client.Get(url);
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

// The checks an archive must pass before any of it is written: stored names stay relative and
// below the target, and only plain files and folders.
QString RefusedEntry(zip_t* archive, zip_uint64_t index, QString& name)
{
    const char* raw = zip_get_name(archive, index, ZIP_FL_ENC_GUESS);
    if (!raw)
        return QStringLiteral("Intrare fara nume in arhiva");
    name = QString::fromUtf8(raw);
    QString normalized = name;
    normalized.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (normalized.isEmpty() || normalized.startsWith(QLatin1Char('/')) ||
        (normalized.size() >= 2 && normalized.at(1) == QLatin1Char(':')))
        return QStringLiteral("Cale absoluta in arhiva: ") + name;
    for (const QString& part : normalized.split(QLatin1Char('/'))) {
        if (part == QStringLiteral(".."))
            return QStringLiteral("Cale in afara folderului in arhiva: ") + name;
    }
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) == 0 && opsys == ZIP_OPSYS_UNIX) {
        const mode_t mode = attributes >> 16;
        const mode_t type = mode & S_IFMT;
        if (type == S_IFLNK)
            return QStringLiteral("Legatura in arhiva: ") + name;
        if (type != 0 && type != S_IFREG && type != S_IFDIR)
            return QStringLiteral("Intrare speciala in arhiva: ") + name;
    }
    return {};
}

bool IsBelow(const QString& path, const QString& root)
{
    return path == root || path.startsWith(root + QLatin1Char('/'));
}

// One download of `folder` + ".zip" into "duk" with the texts of its operation.
QString DownloadArchive(Tdm& dm, const QString& folder, const DownloadTexts& texts)
{
    // The folder is removed before the transfer: it must be a plain name inside "duk".
    if (folder.isEmpty() || folder.contains(QLatin1Char('/')) || folder.contains(QLatin1Char('\\')) ||
        folder == QStringLiteral(".") || folder == QStringLiteral(".."))
        return texts.downloadFailed + QString::number(-1);
    const QString tools = ToolsFolder(dm);
    QDir().mkpath(tools);
    QDir(tools + QLatin1Char('/') + folder).removeRecursively();

    const QString archiveName = folder + QStringLiteral(".zip");
    const QString temp = dm.MakeTempFileName();
    const QString base = DownloadBase();
    if (!base.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive)) {
        QFile::remove(temp);
        return texts.downloadFailed + QString::number(-1);
    }

    HttpClient client;
    HttpRequest request;
    request.url = base + QStringLiteral("duk/") + QString::fromLatin1(QUrl::toPercentEncoding(archiveName));
    request.replyFile = temp;
    const HttpResult result = client.Perform(request);
    if (!result.transportOk) {
        QFile::remove(temp);
        return texts.downloadFailed + QString::number(-result.curlCode);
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
        problem = ExtractToolArchive(temp, tools);
    QFile::remove(temp);
    if (!problem.isEmpty()) {
        // Half a component could pass the presence test next time.
        QDir(tools + QLatin1Char('/') + folder).removeRecursively();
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
        ShowStatus(dm, QStringLiteral("Descarcare JRE8"));
        const QString result = DownloadJavaRuntime(dm);
        ShowStatus(dm, QString());
        if (result != QStringLiteral("Ok"))
            return QStringLiteral("Eroare descarcare jre\n") + result;
    }

    const bool present = validator ? ValidatorPresent(dm, folder) : PdfToolPresent(dm, folder);
    if (!present) {
        ShowStatus(dm, validator ? QStringLiteral("Descarcare duk_") + folder : QStringLiteral("Descarcare ") + folder);
        const QString result = validator ? DownloadValidator(dm, folder) : DownloadTool(dm, folder);
        ShowStatus(dm, QString());
        if (result != QStringLiteral("Ok"))
            return (validator ? QStringLiteral("Eroare descarcare duk\n")
                              : QStringLiteral("Eroare descarcare ") + folder + QStringLiteral("\n")) +
                   result;
    }

    const bool ready =
        !JavaLauncher(dm).isEmpty() && (validator ? ValidatorPresent(dm, folder) : PdfToolPresent(dm, folder));
    if (ready)
        return {};
    switch (tool) {
    case JavaTool::PdfConverter:
        return QStringLiteral("Java sau GenerareFactura incomplet!!!");
    case JavaTool::PdfFolderConverter:
        return QStringLiteral("Java sau GenerareFacturaAll incomplet!!!");
    case JavaTool::Validator:
        break;
    }
    return QStringLiteral("Java sau duk incomplet!!!");
}

QString ExtractToolArchive(const QString& zipPath, const QString& targetFolder)
{
    int error = 0;
    ZipHandle archive(zip_open(QFile::encodeName(zipPath).constData(), ZIP_RDONLY, &error));
    if (!archive) {
        zip_error_t zipError;
        zip_error_init_with_code(&zipError, error);
        const QString message = QString::fromUtf8(zip_error_strerror(&zipError));
        zip_error_fini(&zipError);
        return message;
    }

    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        QString name;
        const QString refused = RefusedEntry(archive.get(), zip_uint64_t(i), name);
        if (!refused.isEmpty())
            return refused;
    }

    if (!QDir().mkpath(targetFolder))
        return QStringLiteral("Folderul nu poate fi creat: ") + targetFolder;
    const QString root = QFileInfo(targetFolder).canonicalFilePath();
    for (zip_int64_t i = 0; i < count; ++i) {
        QString name = QString::fromUtf8(zip_get_name(archive.get(), zip_uint64_t(i), ZIP_FL_ENC_GUESS));
        name.replace(QLatin1Char('\\'), QLatin1Char('/'));
        const QString target = QDir::cleanPath(root + QLatin1Char('/') + name);
        if (name.endsWith(QLatin1Char('/'))) {
            if (!QDir().mkpath(target))
                return QStringLiteral("Folderul nu poate fi creat: ") + name;
            continue;
        }
        const QString parent = QFileInfo(target).absolutePath();
        if (!QDir().mkpath(parent))
            return QStringLiteral("Folderul nu poate fi creat: ") + name;
        // A folder already there could be a link leading elsewhere.
        if (!IsBelow(QFileInfo(parent).canonicalFilePath(), root))
            return QStringLiteral("Cale in afara folderului in arhiva: ") + name;

        ZipFileHandle entry(zip_fopen_index(archive.get(), zip_uint64_t(i), 0));
        if (!entry)
            return QString::fromUtf8(zip_strerror(archive.get()));
        QFile::remove(target);
        QFile out(target);
        if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return out.errorString() + QStringLiteral(": ") + name;
        char buffer[65536];
        zip_int64_t read = 0;
        while ((read = zip_fread(entry.get(), buffer, sizeof buffer)) > 0) {
            if (out.write(buffer, read) != read)
                return out.errorString() + QStringLiteral(": ") + name;
        }
        if (read < 0)
            return QString::fromUtf8(zip_file_strerror(entry.get())) + QStringLiteral(": ") + name;
        out.close();

        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(archive.get(), zip_uint64_t(i), 0, &opsys, &attributes) == 0 &&
            opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & 0111)) {
            out.setPermissions(out.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeGroup |
                               QFileDevice::ExeOther);
        }
    }
    return {};
}
