#pragma once

#include <QString>

class Shell;
class Tdm;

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

// One row into table `log`; never fails its caller, writes nothing while disconnected.
void WriteLog(Tdm& dm, const QString& category, const QString& message);
// Logs under "Afiseaza mesaj", then shows the message in a modal box.
void ShowMessageLogged(Tdm& dm, const QString& message);
// Status bar text; a non-blank text is logged under "Status"; then the window pumps once.
void ShowStatus(Tdm& dm, const QString& text);
// "Goleste jurnalul": hides every row the error journal lists (category "Eroare") and reads the
// journal's list again; nothing is deleted.
void HideListedErrors(Tdm& dm);
