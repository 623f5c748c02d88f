#include "storage/log.h"

#include "common/shell.h"
#include "storage/tdm.h"

void WriteLog(Tdm& dm, const QString& category, const QString& message)
{
    if (!dm.IsConnected())
        return;
    try {
        dm.db.Execute(
            QStringLiteral("insert into log (acces,tip,data) values (:acces,:tip,%1);").arg(QLatin1String(kSqlNow)),
            {{QStringLiteral("acces"), category}, {QStringLiteral("tip"), message}});
    } catch (...) {
        // Logging never fails its caller.
    }
}

void ShowMessageLogged(Tdm& dm, const QString& message)
{
    WriteLog(dm, LogCategory::ShowMessage, message);
    dm.shell.ShowMessage(message);
}

void ShowStatus(Tdm& dm, const QString& text)
{
    dm.shell.SetStatusText(text);
    if (!text.trimmed().isEmpty())
        WriteLog(dm, LogCategory::Status, text);
    dm.shell.ProcessMessages();
}

void HideListedErrors(Tdm& dm)
{
    dm.db.Execute(QStringLiteral("update log set sters=1 where acces='Eroare' and sters=0"));
    dm.qLogError.Refresh();
}
