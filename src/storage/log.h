#pragma once

#include <QString>
#include <QStringList>

class Database;
class Dataset;
class Shell;

// Log categories. "Eroare" is listed by the error journal; "Eroare " (trailing blank) is kept
// but not listed there.
namespace LogCategory {
inline const QString Status = QStringLiteral("Status");
inline const QString ShowMessage = QStringLiteral("Afiseaza mesaj");
inline const QString Command = QStringLiteral("log");
inline const QString Error = QStringLiteral("Eroare");
inline const QString ErrorUnlisted = QStringLiteral("Eroare ");
inline const QString Unexpected = QStringLiteral("Eroare neprevazuta");
inline const QString AuthorityComm = QStringLiteral("Eroare comunicatie ANAF");
} // namespace LogCategory

// What the log writes through: the data module's connection, its window and the error journal's
// list. The data module (Tdm) converts to one, so the calls below take it as they always did.
struct LogTarget
{
    Database& db;
    Shell& shell;
    Dataset& journal;
};

// One row into table `log`; never fails its caller, writes nothing while disconnected.
void WriteLog(const LogTarget& dm, const QString& category, const QString& message);
// Several rows of one category in one transaction (one commit for all); never fails its caller.
// Inside a caller's transaction they are kept or dropped with it.
void WriteLogRows(const LogTarget& dm, const QString& category, const QStringList& messages);
// Logs under "Afiseaza mesaj", then shows the message in a modal box.
void ShowMessageLogged(const LogTarget& dm, const QString& message);
// Status bar text; a non-blank text is logged under "Status"; then the window pumps once.
void ShowStatus(const LogTarget& dm, const QString& text);
// "Goleste jurnalul": hides every row the error journal lists (category "Eroare") and reads the
// journal's list again; nothing is deleted.
void HideListedErrors(const LogTarget& dm);
