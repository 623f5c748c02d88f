#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class Tdm;

// Runs the Java validator and the offline XML-to-PDF converter as child processes (program and
// argument list, working folder the application folder). Each waits at most the deployment
// setting "tool_timeout_seconds" (default 600) and kills the tool past it. An invoice reaches a
// tool only after our own XML reader took it (a regular file within the size limit, no document
// type declaration); the converter gets a private copy of the bytes checked.

// The PDF of an invoice: its path with only the extension replaced by ".pdf".
QString PdfPathFor(const QString& xmlPath);

// True when `path` is a regular file holding a whole PDF, by the one rule of tools/wholepdf.h that
// the merge program applies as well: "%PDF-" at its start, the "%%EOF" marker in its last
// kilobyte, read by qpdf without errors, warnings or repairs as a document of at least one page,
// every stream its pages use (content, pictures, fonts) decoding in full, all within the rule's
// caps. Anything else (a file cut anywhere, an empty one, a document without pages, a damaged
// stream, one past a cap, a folder) is no PDF.
bool IsWholePdf(const QString& path);
// "" for a whole PDF, else why `path` is none.
QString PdfFault(const QString& path);
// The same for a PDF held in memory (a reply).
bool IsWholePdfBytes(const QByteArray& bytes);

// What a new PDF may replace at its place: a file that is not a whole PDF always (a folder never);
// a whole PDF only with ReplaceAny.
enum class PdfPlacement
{
    KeepWholePdf,
    ReplaceAny,
};

// Puts a PDF at `target` whole: written under a temporary name beside it, every write checked,
// then renamed into place. True when `target` holds a whole PDF afterwards (KeepWholePdf: also
// when one was already there); false with a reason otherwise, the target as it was.
bool PlacePdf(const QString& target, const QByteArray& bytes, QString& error,
              PdfPlacement placement = PdfPlacement::KeepWholePdf);
// The same, copying the file `made`.
bool PlacePdfFile(const QString& made, const QString& target, QString& error,
                  PdfPlacement placement = PdfPlacement::KeepWholePdf);

// The PDF path, or an error text ("Eroare transformare factura!!!" or a tools download text). An
// existing whole PDF is returned at once. The converter runs on a private copy of the invoice, so
// only a whole PDF ever reaches the invoice's folder. An invoice our reader refuses is not
// converted (the reason is logged).
QString ConvertXmlToPdf(Tdm& dm, const QString& xmlPath);

// One converter run over private copies of `invoices`, which all lie in `folder` (the folder the
// status text names). Each whole PDF made is put beside its invoice as `placement` allows; what
// a stopped or failing converter left half-written goes with the copies. "" when the converter
// ended by itself (whatever its exit code), else an error text (also when it died of a signal);
// invoices our reader refused are left out, and their reasons make the text (also logged).
QString ConvertInvoicesToPdf(Tdm& dm, const QString& folder, const QStringList& invoices, PdfPlacement placement);

// "" when done (or when the folder does not exist), else an error text. Converts the folder's
// "*.xml" files (any case) through ConvertInvoicesToPdf; a new PDF replaces an older one.
QString ConvertFolderToPdf(Tdm& dm, const QString& folder);

// Validates one invoice and leaves the validator's answer in "<name>_raspuns.txt": in the
// "raspuns" sub-folder of the invoice's folder when `answerInSubfolder`, else beside the invoice.
// "Ok" for an empty answer after a clean exit, the answer text otherwise, or an error text
// ("Eroare fisier xml!\n" + the reason when our reader refuses the invoice: no validator runs).
// The caller holds the busy state: events are pumped while the validator runs.
QString ValidateInvoiceXml(Tdm& dm, const QString& xmlPath, bool answerInSubfolder);
// The same over the invoice's bytes already read from `xmlPath` (within the size limit): the
// validator judges a private copy of exactly these bytes, made in the temporary folder, while its
// answer goes where ValidateInvoiceXml puts it. A caller that stores the bytes it had validated
// stores what the validator saw, whatever replaced the file meanwhile.
QString ValidateInvoiceBytes(Tdm& dm, const QString& xmlPath, const QByteArray& bytes, bool answerInSubfolder);

// The answer text of the validator's lines: trimmed lines, a "\n" before each line once the text
// is not blank.
QString AnswerTextFromLines(const QStringList& lines);

// The answer of an answer file: its lines joined without separator (a BOM picks the encoding,
// else UTF-8). "" when it cannot be read.
QString ReadAnswerFile(const QString& path);

// True when an answer, trimmed and lower-cased, reads "ok".
bool IsPositiveAnswer(const QString& answer);

// The time limit of one tool run, in milliseconds.
int ToolTimeLimitMs();
