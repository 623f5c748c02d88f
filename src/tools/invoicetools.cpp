#include "tools/invoicetools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringConverter>
#include <QTextStream>

#include "common/childprocess.h"
#include "common/define.h"
#include "common/deployment.h"
#include "common/shell.h"
#include "common/xmlns.h"
#include "storage/log.h"
#include "storage/tdm.h"
#include "tools/javatools.h"

namespace {

QString ConverterJar(Tdm& dm)
{
    return ToolsFolder(dm) + QLatin1Char('/') + kPdfToolFolder + QStringLiteral("/dist/xmltopdfinv.jar");
}

QString ValidatorJar(Tdm& dm)
{
    return ToolsFolder(dm) + QLatin1Char('/') + kValidatorFolder + QStringLiteral("/DUKIntegrator.jar");
}

// A Java tool: program and argument list, the application folder as working folder, nothing read
// from its output, the tool time limit. Java takes its file-name charset from the locale, so the
// child gets a UTF-8 one.
ChildCommand ToolCommand(Tdm& dm, const QStringList& arguments)
{
    ChildCommand command;
    command.program = JavaLauncher(dm);
    command.arguments = arguments;
    command.workingFolder = dm.AppFolder;
    command.timeLimitMs = ToolTimeLimitMs();
    command.environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    return command;
}

// Answer files lie in the watched tree: read like the invoices beside them (regular files only,
// never past the size limit by the bytes actually read).
QStringList ReadLines(const QString& path, bool& ok)
{
    QByteArray bytes;
    QString error;
    ok = ReadRegularFile(path, kMaxXmlFileBytes, bytes, error);
    if (!ok)
        return {};
    QTextStream stream(bytes);
    stream.setEncoding(QStringConverter::Utf8);
    stream.setAutoDetectUnicode(true); // a byte-order mark picks the encoding
    QStringList lines;
    QString line;
    while (stream.readLineInto(&line))
        lines << line;
    return lines;
}

// Copies the work file over the answer file; one retry after removing the target.
void CopyAnswer(const QString& workFile, const QString& answerPath)
{
    QFile::remove(answerPath);
    if (!QFile::copy(workFile, answerPath)) {
        QFile::remove(answerPath);
        QFile::copy(workFile, answerPath);
    }
}

QString AnswerPathFor(const QString& xmlPath, bool answerInSubfolder)
{
    const QFileInfo info(xmlPath);
    if (answerInSubfolder) {
        const QString folder = info.absolutePath() + QStringLiteral("/raspuns");
        QDir().mkpath(folder);
        if (QFileInfo(folder).isDir())
            return folder + QLatin1Char('/') + info.fileName() + QStringLiteral("_raspuns.txt");
    }
    return xmlPath + QStringLiteral("_raspuns.txt");
}

} // namespace

int ToolTimeLimitMs()
{
    double seconds = ReadDeployment(DeploymentKeys::ToolTimeoutSeconds);
    if (seconds <= 0)
        seconds = DeploymentKeys::ToolTimeoutSeconds.defaultValue;
    return int(seconds * 1000);
}

QString PdfPathFor(const QString& xmlPath)
{
    const int slash = xmlPath.lastIndexOf(QLatin1Char('/'));
    const int dot = xmlPath.lastIndexOf(QLatin1Char('.'));
    if (dot <= slash) // no extension in the file name itself
        return xmlPath + QStringLiteral(".pdf");
    return xmlPath.left(dot) + QStringLiteral(".pdf");
}

QString AnswerTextFromLines(const QStringList& lines)
{
    QString text;
    for (const QString& line : lines) {
        if (!text.trimmed().isEmpty())
            text += QLatin1Char('\n');
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            text += trimmed;
    }
    return text;
}

QString ReadAnswerFile(const QString& path)
{
    bool ok = false;
    return ReadLines(path, ok).join(QString());
}

bool IsPositiveAnswer(const QString& answer)
{
    return answer.trimmed().toLower() == QStringLiteral("ok");
}

QString ConvertXmlToPdf(Tdm& dm, const QString& xmlPath)
{
    const QString pdf = PdfPathFor(xmlPath);
    if (QFileInfo::exists(pdf))
        return pdf;
    const QString prepared = DownloadJavaTools(dm, JavaTool::PdfConverter);
    if (!prepared.isEmpty())
        return prepared;

    ShowStatus(dm, QStringLiteral("Convertesc factura ") + xmlPath + QStringLiteral(" din XML in PDF"));
    const ChildResult run =
        ChildProcess::RunBlocking(ToolCommand(dm, {QStringLiteral("-jar"), ConverterJar(dm), xmlPath}));
    ShowStatus(dm, QString());
    // A converter stopped half-way may have left half a PDF.
    if (run.killed)
        QFile::remove(pdf);
    return QFileInfo::exists(pdf) ? pdf : QStringLiteral("Eroare transformare factura!!!");
}

QString ConvertFolderToPdf(Tdm& dm, const QString& folder)
{
    if (!QFileInfo(folder).isDir())
        return {};
    const QString prepared = DownloadJavaTools(dm, JavaTool::PdfFolderConverter);
    if (!prepared.isEmpty())
        return prepared;

    ShowStatus(dm, QStringLiteral("Convertesc facturile in PDF din  ") + folder);
    const ChildResult run =
        ChildProcess::RunBlocking(ToolCommand(dm, {QStringLiteral("-jar"), ConverterJar(dm), folder}));
    ShowStatus(dm, QString());
    if (!run.EndedByItself())
        return QStringLiteral("Nu se poate face conversia din xml in PDF!!!");
    return {};
}

QString ValidateInvoiceXml(Tdm& dm, const QString& xmlPath, bool answerInSubfolder)
{
    const QString prepared = DownloadJavaTools(dm, JavaTool::Validator);
    if (!prepared.isEmpty())
        return prepared;

    const QString status = QStringLiteral("Validez factura ") + xmlPath;
    ShowStatus(dm, status);
    const QString workFile = dm.MakeTempFileName();
    const ChildCommand command = ToolCommand(dm, {QStringLiteral("-jar"), ValidatorJar(dm), QStringLiteral("-v"),
                                                  QStringLiteral("Fact1"), xmlPath, workFile});

    // The window keeps handling its events while the validator runs; "bcp"/"acp"/"w" mark the
    // moments before and after the start and each wait.
    ShowStatus(dm, status + QStringLiteral(" bcp"));
    const ChildResult run =
        ChildProcess::RunPumping(command, {dm.shell, [&]() { ShowStatus(dm, status + QStringLiteral(" acp")); },
                                           [&]() { ShowStatus(dm, status + QStringLiteral(" w")); }});
    ShowStatus(dm, QString());
    if (!run.started) {
        QFile::remove(workFile);
        return QStringLiteral("Nu se poate face validarea!!!");
    }
    if (!QFileInfo::exists(workFile))
        return QStringLiteral("Eroare validare factura!!!");

    bool readOk = false;
    const QString answer = AnswerTextFromLines(ReadLines(workFile, readOk));
    // Silence counts as a pass only from a validator that ended normally: a crashed or stopped
    // one leaves nothing behind and says nothing.
    if (run.killed || run.crashed || (answer.trimmed().isEmpty() && !run.CleanExit())) {
        QFile::remove(workFile);
        return QStringLiteral("Eroare validare factura!!!");
    }

    CopyAnswer(workFile, AnswerPathFor(xmlPath, answerInSubfolder));
    QFile::remove(workFile);
    QFile::remove(xmlPath + QStringLiteral(".log"));
    return answer.trimmed().isEmpty() ? QStringLiteral("Ok") : answer;
}
