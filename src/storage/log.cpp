/*
 * Writes rows to table `log` through a LogTarget's connection, and ties the window's status bar
 * and message box to it; every write here swallows its own failures, except the journal's hiding
 * step, whose database errors reach the caller.
 */
#include "storage/log.h"

#include "common/shell.h"
#include "storage/database.h"
#include "storage/dataset.h"

void WriteLog(const LogTarget& dm, const QString& category, const QString& message)
{
    if (!dm.db.IsOpen())
        return;
    try {
        dm.db.Execute(
            QStringLiteral("insert into log (acces,tip,data) values (:acces,:tip,%1);").arg(QLatin1String(kSqlNow)),
            {{QStringLiteral("acces"), category}, {QStringLiteral("tip"), message}});
    } catch (...) {
        // Logging never fails its caller.
    }
}

void WriteLogRows(const LogTarget& dm, const QString& category, const QStringList& messages)
{
    if (messages.isEmpty() || !dm.db.IsOpen())
        return;
    // One message needs no transaction of its own.
    if (messages.size() == 1) {
        WriteLog(dm, category, messages.front());
        return;
    }
    try {
        // WriteLog already swallows each row's error, so only opening or committing the
        // transaction can end in this catch.
        Transaction transaction(dm.db);
        for (const QString& message : messages)
            WriteLog(dm, category, message);
        transaction.Commit();
    } catch (...) {
        // Logging never fails its caller.
    }
}

void ShowMessageLogged(const LogTarget& dm, const QString& message)
{
    WriteLog(dm, LogCategory::ShowMessage, message);
    dm.shell.ShowMessage(message);
}

void ShowStatus(const LogTarget& dm, const QString& text)
{
    dm.shell.SetStatusText(text);
    // A blank text still clears the bar but leaves no row.
    if (!text.trimmed().isEmpty())
        WriteLog(dm, LogCategory::Status, text);
    dm.shell.ProcessMessages();
}

void HideListedErrors(const LogTarget& dm)
{
    // Only the exact category "Eroare" matches, so "Eroare " rows keep their state.
    dm.db.Execute(QStringLiteral("update log set sters=1 where acces='Eroare' and sters=0"));
    dm.journal.Refresh();
}
