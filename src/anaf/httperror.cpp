/*
 * Logs an authority HTTP failure, code then description, under two log categories.
 */
#include "httperror.h"

#include "storage/log.h"
#include "storage/tdm.h"

void LogAuthorityHttpError(Tdm& dm, int code, const QString& description)
{
    const QString text = QString::number(code) + QLatin1Char(' ') + description;
    WriteLog(dm, LogCategory::AuthorityComm, text);
    // The error row prefixes the category's own text to the same code and description.
    WriteLog(dm, LogCategory::Error, LogCategory::AuthorityComm + text);
}
