#include "tools/invoicetools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringConverter>
#include <QTemporaryDir>
#include <QTextStream>

#include "common/childprocess.h"
#include "common/define.h"
#include "common/deployment.h"
#include "common/durablefile.h"
#include "common/shell.h"
#include "common/xmlns.h"
#include "storage/log.h"
#include "storage/tdm.h"
#include "tools/javatools.h"
#include "tools/wholepdf.h"

namespace {

QString ConverterJar(Tdm& dm)
{
    return ToolsFolder(dm) + QLatin1Char('/') + kPdfToolFolder + QStringLiteral("/dist/xmltopdfinv.jar");
}

QString ValidatorJar(Tdm& dm)
{
    return ToolsFolder(dm) + QLatin1Char('/') + kValidatorFolder + QStringLiteral("/DUKIntegrator.jar");
}

// A Java tool: program and argument list, the application folder as working folder, the head of
// its error output kept (what it says when it fails by itself), the tool time limit. Java takes its
// file-name charset from the locale, so the child gets a UTF-8 one.
ChildCommand ToolCommand(Tdm& dm, const QStringList& arguments)
{
    ChildCommand command;
    command.program = JavaLauncher(dm);
    command.arguments = arguments;
    command.workingFolder = dm.AppFolder;
    command.errorOutputLimit = 16384;
    command.timeLimitMs = ToolTimeLimitMs();
    command.environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    return command;
}

// A tool that failed by itself (it ended with an error, or broke down): the failure text the caller
// gets, then how the tool ended and the first lines of its error output, as a row of the error
// journal. A row the journal still shows is not written again: a folder scan meets the same broken
// tool for every file, at every synchronisation. `tool` is the jar's name: the text names it, "<name>.jar, ",
// which puts the row in the index its check reads.
void LogToolFailure(Tdm& dm, const QString& failure, const QString& tool, const ChildResult& run)
{
    if (!run.started || run.killed || (run.CleanExit() && run.errorOutput.trimmed().isEmpty()))
        return;
    constexpr int kLines = 5;
    constexpr int kLineLength = 300;
    QStringList lines;
    for (QString line : QString::fromUtf8(run.errorOutput).split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        if (lines.size() == kLines) {
            lines << QStringLiteral("...");
            break;
        }
        lines << (line.size() > kLineLength ? line.left(kLineLength) + QChar(0x2026) : line);
    }
    const QString ending =
        run.crashed ? QStringLiteral("s-a oprit neasteptat") : QStringLiteral("cod de iesire %1").arg(run.exitCode);
    QString text = failure + QLatin1Char('\n') + tool + QStringLiteral(", ") + ending;
    if (!lines.isEmpty())
        text += QStringLiteral(":\n") + lines.join(QLatin1Char('\n'));
    try {
        // Looked up by its text in the index of the tools' failures (the text names the tool, a
        // ".jar"): the same few rows at any length of the log.
        if (dm.db
                .Scalar(QStringLiteral("select count(*) from log indexed by idx_log_erori_tip "
                                       "where acces='Eroare' and instr(tip,'.jar, ')>0 and tip=:t and sters=0"),
                        {{QStringLiteral("t"), text}})
                .toLongLong() > 0)
            return;
        WriteLog(dm, LogCategory::Error, text);
    } catch (const std::exception&) {
        // The caller's own failure text still says that the tool failed.
    }
}

// The PDFs refused of those a converter wrote (PlaceMadePdfs), when it ended by itself: named in
// one row of the error journal; the text for the caller's message, "" when none was refused. What
// a stopped or crashed converter left half-written is no news: its failure says enough.
QString ReportRefusedPdfs(Tdm& dm, const ChildResult& run, const QStringList& refused)
{
    if (refused.isEmpty() || !run.EndedByItself() || run.crashed)
        return {};
    const QString text =
        QStringLiteral("Convertorul a scris fisiere PDF care nu sunt intregi; nu au fost folosite:\n") +
        refused.join(QLatin1Char('\n'));
    WriteLog(dm, LogCategory::Error, text);
    return text;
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

// Puts a copy of the work file in the place of the answer file: written aside and renamed, so an
// older answer stays until the new one is whole. False with the reason otherwise.
bool CopyAnswer(const QString& workFile, const QString& answerPath, QString& error)
{
    QFile in;
    if (!OpenRegularFile(workFile, in, error))
        return false;
    QSaveFile out(answerPath);
    if (!out.open(QIODevice::WriteOnly)) {
        error = out.errorString();
        return false;
    }
    if (!CopyRestOfFile(in, out, &error)) {
        out.cancelWriting();
        return false;
    }
    return CommitSaveFile(out, &error);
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

bool PlacementFailed(QSaveFile& out, QString& error)
{
    if (error.isEmpty())
        error = out.errorString();
    out.cancelWriting();
    return false;
}

// The last step of a placement: the new file takes the target's name, unless a folder has it or
// (as asked) a whole PDF is already there, which then stays.
bool CommitPdf(QSaveFile& out, const QString& target, PdfPlacement placement, QString& error)
{
    if (QFileInfo(target).isDir()) {
        error = QStringLiteral("%1 este un folder").arg(target);
        return PlacementFailed(out, error);
    }
    if (placement == PdfPlacement::KeepWholePdf && IsWholePdf(target)) {
        out.cancelWriting();
        return true;
    }
    return CommitSaveFile(out, &error);
}

// An invoice as our own reader takes it: a regular file within the size limit, XML without a
// document type declaration. The Java tools read only such files: what their parsers would do
// with an entity or a huge file is not ours to trust. False with the reason otherwise.
bool ReadCheckedInvoice(const QString& path, QByteArray& bytes, QString& error)
{
    pugi::xml_document document;
    if (ReadLimitedFile(path, bytes, error) && LoadXmlBytes(document, bytes, error))
        return true;
    bytes.clear();
    return false;
}

// A private folder in the application's temporary folder with copies of the invoices to convert,
// removed with everything in it at the end. Each copy holds the bytes our reader checked, so a
// file changed after the check never reaches the converter. The converter writes there; each
// whole PDF it made is then put beside its invoice.
class ConverterStage
{
public:
    explicit ConverterStage(Tdm& dm) : m_dm(dm), m_folder(QDir(dm.TempFolder).filePath(QStringLiteral("pdf-XXXXXX"))) {}
    bool IsValid() const { return m_folder.isValid(); }
    QString Path() const { return m_folder.path(); }
    int Count() const { return int(m_copies.size()); }

    // The checked copy of `invoice` in the stage, or "" when it could not be made; `refusal` then
    // says why when our reader refused the invoice.
    QString Add(const QString& invoice, QString* refusal = nullptr)
    {
        QByteArray bytes;
        QString error;
        if (!ReadCheckedInvoice(invoice, bytes, error)) {
            if (refusal)
                *refusal = kXmlFileErrorText + error;
            return QString();
        }
        if (!m_folder.isValid())
            return QString();
        const QString copy = QDir(m_folder.path()).filePath(QFileInfo(invoice).fileName());
        if (QFileInfo::exists(copy))
            return QString();
        QSaveFile out(copy);
        if (!out.open(QIODevice::WriteOnly) || !WriteAllBytes(out, bytes, nullptr) || !CommitSaveFile(out))
            return QString();
        m_invoices << invoice;
        m_copies << copy;
        return copy;
    }

    // Puts each whole PDF made beside its invoice. Returns what the converter wrote that is no whole
    // PDF, one line each: the PDF's name beside its invoice, and why it was refused.
    QStringList PlaceMadePdfs(PdfPlacement placement)
    {
        QStringList refused;
        for (int i = 0; i < m_copies.size(); ++i) {
            const QString made = PdfPathFor(m_copies[i]);
            const QString target = PdfPathFor(m_invoices[i]);
            if (!QFileInfo::exists(made))
                continue;
            if (const QString fault = PdfFault(made); !fault.isEmpty()) {
                // The private copy means nothing to the user: the PDF is named where it would have gone.
                refused << target + QStringLiteral(": ") + QString(fault).replace(made, target);
                continue;
            }
            QString error;
            if (!PlacePdfFile(made, target, error, placement))
                WriteLog(m_dm, LogCategory::ErrorUnlisted, QStringLiteral("Eroare salvare fisier pdf :") + error);
        }
        return refused;
    }

private:
    Tdm& m_dm;
    QTemporaryDir m_folder;
    QStringList m_invoices;
    QStringList m_copies;
};

// A private folder in the application's temporary folder for one validator run: the invoice's
// bytes under its own name and an empty answer file, both created here and nowhere else (an
// existing name is never taken over). Removed with everything in it, the validator's own log
// included, at the end.
class ValidatorStage
{
public:
    explicit ValidatorStage(Tdm& dm) : m_folder(QDir(dm.TempFolder).filePath(QStringLiteral("val-XXXXXX"))) {}

    bool Prepare(const QString& name, const QByteArray& bytes, QString& copy, QString& workFile, QString& error)
    {
        if (!m_folder.isValid()) {
            error = m_folder.errorString();
            return false;
        }
        copy = m_folder.filePath(name);
        workFile = m_folder.filePath(QStringLiteral("raspuns-validator.txt"));
        if (copy == workFile) {
            error = QStringLiteral("Nume de fisier rezervat: ") + name;
            return false;
        }
        return Create(copy, bytes, error) && Create(workFile, QByteArray(), error);
    }

private:
    static bool Create(const QString& path, const QByteArray& bytes, QString& error)
    {
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            error = out.errorString();
            return false;
        }
        if (!WriteAllBytes(out, bytes, &error))
            return false;
        out.close();
        if (out.error() != QFileDevice::NoError) {
            error = out.errorString();
            return false;
        }
        return true;
    }

    QTemporaryDir m_folder;
};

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

QString PdfFault(const QString& path)
{
    return QString::fromStdString(WholePdfFault(QFile::encodeName(path).toStdString()));
}

bool IsWholePdf(const QString& path)
{
    return PdfFault(path).isEmpty();
}

bool IsWholePdfBytes(const QByteArray& bytes)
{
    return WholePdfBytesFault(bytes.constData(), size_t(bytes.size())).empty();
}

bool PlacePdf(const QString& target, const QByteArray& bytes, QString& error, PdfPlacement placement)
{
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly) || !WriteAllBytes(out, bytes, &error))
        return PlacementFailed(out, error);
    return CommitPdf(out, target, placement, error);
}

bool PlacePdfFile(const QString& made, const QString& target, QString& error, PdfPlacement placement)
{
    QFile in;
    if (!OpenRegularFile(made, in, error))
        return false;
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        return PlacementFailed(out, error);
    if (!CopyRestOfFile(in, out, &error))
        return PlacementFailed(out, error);
    return CommitPdf(out, target, placement, error);
}

QString ConvertXmlToPdf(Tdm& dm, const QString& xmlPath)
{
    const QString pdf = PdfPathFor(xmlPath);
    if (IsWholePdf(pdf))
        return pdf;
    const QString prepared = DownloadJavaTools(dm, JavaTool::PdfConverter);
    if (!prepared.isEmpty())
        return prepared;

    ShowStatus(dm, QStringLiteral("Convertesc factura ") + xmlPath + QStringLiteral(" din XML in PDF"));
    // The converter works on a private copy: whatever it leaves when it is stopped or breaks
    // down half-way never lies beside the invoice.
    ConverterStage stage(dm);
    QString refusal;
    const QString copy = stage.Add(xmlPath, &refusal);
    if (!refusal.isEmpty())
        WriteLog(dm, LogCategory::ErrorUnlisted, refusal + QStringLiteral("\nPentru fisierul ") + xmlPath);
    ChildResult run;
    if (!copy.isEmpty())
        run = ChildProcess::RunBlocking(ToolCommand(dm, {QStringLiteral("-jar"), ConverterJar(dm), copy}));
    ShowStatus(dm, QString());
    const QStringList refused = copy.isEmpty() ? QStringList() : stage.PlaceMadePdfs(PdfPlacement::KeepWholePdf);
    if (IsWholePdf(pdf))
        return pdf;
    const QString failure = QStringLiteral("Eroare transformare factura!!!");
    LogToolFailure(dm, failure, QStringLiteral("xmltopdfinv.jar"), run);
    const QString refusedText = ReportRefusedPdfs(dm, run, refused);
    return refusedText.isEmpty() ? failure : failure + QLatin1Char('\n') + refusedText;
}

QString ConvertInvoicesToPdf(Tdm& dm, const QString& folder, const QStringList& invoices, PdfPlacement placement)
{
    const QString prepared = DownloadJavaTools(dm, JavaTool::PdfFolderConverter);
    if (!prepared.isEmpty())
        return prepared;

    ShowStatus(dm, QStringLiteral("Convertesc facturile in PDF din  ") + folder);
    ConverterStage stage(dm);
    // An invoice our reader refuses is left without a PDF (and logged); the others are converted.
    QStringList refusals;
    for (const QString& invoice : invoices) {
        QString refusal;
        stage.Add(invoice, &refusal);
        if (!refusal.isEmpty())
            refusals << refusal + QStringLiteral("\nPentru fisierul ") + invoice;
    }
    if (!refusals.isEmpty())
        WriteLogRows(dm, LogCategory::ErrorUnlisted, refusals);
    // Nothing left to convert when every invoice was refused: the converter is not started.
    const bool convert = stage.IsValid() && (stage.Count() > 0 || refusals.isEmpty());
    ChildResult run;
    if (convert)
        run = ChildProcess::RunBlocking(ToolCommand(dm, {QStringLiteral("-jar"), ConverterJar(dm), stage.Path()}));
    ShowStatus(dm, QString());
    // What the converter finished before it was stopped is kept; half-written files are not.
    const QStringList refused = stage.PlaceMadePdfs(placement);
    // A converter that was stopped or broke down has not done its work either.
    if (!convert)
        return refusals.join(QLatin1Char('\n'));
    const QString failure = !run.EndedByItself() || run.crashed
                                ? QStringLiteral("Nu se poate face conversia din xml in PDF!!!")
                                : QString();
    // Its error output may hold warnings of a run that went well: it tells only of a failed run.
    if (!run.CleanExit())
        LogToolFailure(dm, failure.isEmpty() ? QStringLiteral("Eroare transformare factura!!!") : failure,
                       QStringLiteral("xmltopdfinv.jar"), run);
    if (!failure.isEmpty())
        return failure;
    // The invoices refused, and the PDFs refused, are named: they have no PDF.
    QStringList texts = refusals;
    if (const QString refusedText = ReportRefusedPdfs(dm, run, refused); !refusedText.isEmpty())
        texts.prepend(refusedText);
    return texts.join(QLatin1Char('\n'));
}

QString ConvertFolderToPdf(Tdm& dm, const QString& folder)
{
    if (!QFileInfo(folder).isDir())
        return {};
    // The converter's own choice: the folder's files whose names end in ".xml", any case.
    QStringList invoices;
    const QDir dir(folder);
    for (const QFileInfo& entry : dir.entryInfoList(QDir::Files | QDir::Hidden, QDir::Name))
        if (entry.fileName().endsWith(QLatin1String(".xml"), Qt::CaseInsensitive) && entry.isFile())
            invoices << entry.absoluteFilePath();
    // As the converter would, a new PDF replaces the one made before.
    return ConvertInvoicesToPdf(dm, dir.absolutePath(), invoices, PdfPlacement::ReplaceAny);
}

QString ValidateInvoiceXml(Tdm& dm, const QString& xmlPath, bool answerInSubfolder)
{
    QByteArray bytes;
    QString error;
    if (!ReadLimitedFile(xmlPath, bytes, error))
        return kXmlFileErrorText + error;
    return ValidateInvoiceBytes(dm, xmlPath, bytes, answerInSubfolder);
}

QString ValidateInvoiceBytes(Tdm& dm, const QString& xmlPath, const QByteArray& bytes, bool answerInSubfolder)
{
    {
        pugi::xml_document document;
        QString error;
        if (!LoadXmlBytes(document, bytes, error))
            return kXmlFileErrorText + error;
    }
    const QString prepared = DownloadJavaTools(dm, JavaTool::Validator);
    if (!prepared.isEmpty())
        return prepared;

    // The validator reads a private copy of the bytes given, under the invoice's own name, and
    // writes its answer there too: what it judges is what the caller stores and uploads, whatever
    // replaces the invoice meanwhile. The folder goes with everything in it.
    ValidatorStage stage(dm);
    QString copy;
    QString workFile;
    if (QString error; !stage.Prepare(QFileInfo(xmlPath).fileName(), bytes, copy, workFile, error))
        return QStringLiteral("Nu se poate face validarea!!!\n") + error;

    const QString status = QStringLiteral("Validez factura ") + xmlPath;
    ShowStatus(dm, status);
    const ChildCommand command = ToolCommand(
        dm, {QStringLiteral("-jar"), ValidatorJar(dm), QStringLiteral("-v"), QStringLiteral("Fact1"), copy, workFile});
    // The window keeps handling its events while the validator runs; "bcp"/"acp"/"w" mark the
    // moments before and after the start and each wait.
    ShowStatus(dm, status + QStringLiteral(" bcp"));
    const ChildResult run =
        ChildProcess::RunPumping(command, {dm.shell, [&]() { ShowStatus(dm, status + QStringLiteral(" acp")); },
                                           [&]() { ShowStatus(dm, status + QStringLiteral(" w")); }});
    ShowStatus(dm, QString());
    if (!run.started)
        return QStringLiteral("Nu se poate face validarea!!!");
    const QString failure = QStringLiteral("Eroare validare factura!!!");
    if (!QFileInfo::exists(workFile)) {
        LogToolFailure(dm, failure, QStringLiteral("DUKIntegrator.jar"), run);
        return failure;
    }

    bool readOk = false;
    const QString answer = AnswerTextFromLines(ReadLines(workFile, readOk));
    // Silence counts as a pass only from a validator that ended normally: a crashed or stopped
    // one leaves nothing behind and says nothing.
    if (run.killed || run.crashed || (answer.trimmed().isEmpty() && !run.CleanExit())) {
        LogToolFailure(dm, failure, QStringLiteral("DUKIntegrator.jar"), run);
        return failure;
    }

    const QString answerPath = AnswerPathFor(xmlPath, answerInSubfolder);
    if (QString error; !CopyAnswer(workFile, answerPath, error))
        WriteLog(dm, LogCategory::Error,
                 QStringLiteral("Fisierul raspuns ") + answerPath + QStringLiteral(" nu a putut fi scris: ") + error);
    return answer.trimmed().isEmpty() ? QStringLiteral("Ok") : answer;
}
