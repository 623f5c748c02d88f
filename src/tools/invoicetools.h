#pragma once

#include <QString>

class Tdm;

// Runs the Java validator and the offline XML-to-PDF converter as child processes (program and
// argument list, working folder the application folder). Each waits at most the deployment
// setting "tool_timeout_seconds" (default 600) and kills the tool past it.

// The PDF of an invoice: its path with only the extension replaced by ".pdf".
QString PdfPathFor(const QString& xmlPath);

// The PDF path, or an error text ("Eroare transformare factura!!!" or a tools download text).
QString ConvertXmlToPdf(Tdm& dm, const QString& xmlPath);

// "" when done (or when the folder does not exist), else an error text.
QString ConvertFolderToPdf(Tdm& dm, const QString& folder);

// Validates one invoice and leaves the validator's answer in "<name>_raspuns.txt": in the
// "raspuns" sub-folder of the invoice's folder when `answerInSubfolder`, else beside the invoice.
// "Ok" for an empty answer after a clean exit, the answer text otherwise, or an error text.
// The caller holds the busy state: events are pumped while the validator runs.
QString ValidateInvoiceXml(Tdm& dm, const QString& xmlPath, bool answerInSubfolder);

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
