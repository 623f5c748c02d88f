#include "tools/invoicetools.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringConverter>
#include <QTextStream>
#include <QThread>

#include "common/deployment.h"
#include "common/shell.h"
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

// The one way a Java tool is started: program and argument list, no shell, the application folder
// as working folder, nothing read from its output. Java takes its file-name charset from the
// locale, so the child gets a UTF-8 one.
void PrepareToolProcess(Tdm& dm, QProcess& process, const QStringList& arguments)
{
    process.setProgram(JavaLauncher(dm));
    process.setArguments(arguments);
    process.setWorkingDirectory(dm.AppFolder);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    process.setProcessEnvironment(environment);
}

// Waits without pumping events; kills the tool past the time limit. True when it ended by itself.
bool WaitOrKill(QProcess& process)
{
    if (process.waitForFinished(ToolTimeLimitMs()))
        return true;
    process.kill();
    process.waitForFinished(-1);
    return false;
}

QStringList ReadLines(const QString& path, bool& ok)
{
    QFile file(path);
    ok = file.open(QIODevice::ReadOnly);
    if (!ok)
        return {};
    QTextStream stream(&file);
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
    bool ok = false;
    const double seconds =
        DeploymentSetting(QStringLiteral("tool_timeout_seconds"), QStringLiteral("600")).toDouble(&ok);
    if (!ok || seconds <= 0)
        return 600 * 1000;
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
    QProcess process;
    PrepareToolProcess(dm, process, {QStringLiteral("-jar"), ConverterJar(dm), xmlPath});
    process.start();
    const bool started = process.waitForStarted();
    const bool ended = started && WaitOrKill(process);
    ShowStatus(dm, QString());
    // A converter stopped half-way may have left half a PDF.
    if (started && !ended)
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
    QProcess process;
    PrepareToolProcess(dm, process, {QStringLiteral("-jar"), ConverterJar(dm), folder});
    process.start();
    const bool started = process.waitForStarted();
    const bool ended = started && WaitOrKill(process);
    ShowStatus(dm, QString());
    if (!ended)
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
    QProcess process;
    PrepareToolProcess(
        dm, process,
        {QStringLiteral("-jar"), ValidatorJar(dm), QStringLiteral("-v"), QStringLiteral("Fact1"), xmlPath, workFile});

    ShowStatus(dm, status + QStringLiteral(" bcp"));
    process.start();
    const bool started = process.waitForStarted();
    ShowStatus(dm, status + QStringLiteral(" acp"));

    bool killed = false;
    if (started) {
        QElapsedTimer elapsed;
        elapsed.start();
        while (!process.waitForFinished(10)) {
            if (process.state() == QProcess::NotRunning)
                break;
            if (elapsed.elapsed() > ToolTimeLimitMs()) {
                process.kill();
                process.waitForFinished(-1);
                killed = true;
                break;
            }
            dm.shell.ProcessMessages();
            QThread::msleep(100);
            ShowStatus(dm, status + QStringLiteral(" w"));
        }
    }
    ShowStatus(dm, QString());
    if (!started) {
        QFile::remove(workFile);
        return QStringLiteral("Nu se poate face validarea!!!");
    }
    if (!QFileInfo::exists(workFile))
        return QStringLiteral("Eroare validare factura!!!");

    bool readOk = false;
    const QString answer = AnswerTextFromLines(ReadLines(workFile, readOk));
    const bool cleanExit = !killed && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    // Silence counts as a pass only from a validator that ended normally: a crashed or stopped
    // one leaves nothing behind and says nothing.
    if (killed || process.exitStatus() != QProcess::NormalExit || (answer.trimmed().isEmpty() && !cleanExit)) {
        QFile::remove(workFile);
        return QStringLiteral("Eroare validare factura!!!");
    }

    CopyAnswer(workFile, AnswerPathFor(xmlPath, answerInSubfolder));
    QFile::remove(workFile);
    QFile::remove(xmlPath + QStringLiteral(".log"));
    return answer.trimmed().isEmpty() ? QStringLiteral("Ok") : answer;
}
