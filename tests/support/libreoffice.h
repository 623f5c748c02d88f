#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Opens a document in LibreOffice headless and converts it to CSV (UTF-8, "," between fields,
// texts in double quotes, numbers as they are). LibreOffice exits with 0 even when it could
// not load the file, so the result is read from the CSV file it should have written: an empty
// list when there is none. `error` receives what went wrong.
inline QStringList LibreOfficeCsvLines(const QString& document, QString* error = nullptr)
{
    // One profile per process: the first start of a profile is the slow one.
    static QTemporaryDir profile;
    QTemporaryDir out;
    QProcess soffice;
    soffice.setProgram(QStringLiteral("soffice"));
    soffice.setArguments({QStringLiteral("--headless"), QStringLiteral("--norestore"),
                          QStringLiteral("-env:UserInstallation=file://") + profile.path(),
                          QStringLiteral("--convert-to"),
                          QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76,1,,0,true,true"),
                          QStringLiteral("--outdir"), out.path(), document});
    soffice.setProcessChannelMode(QProcess::MergedChannels);
    soffice.start();
    if (!soffice.waitForStarted(30000)) {
        if (error)
            *error = QStringLiteral("soffice did not start: ") + soffice.errorString();
        return {};
    }
    soffice.waitForFinished(240000);
    const QString csv = QDir(out.path()).filePath(QFileInfo(document).completeBaseName() + QStringLiteral(".csv"));
    QFile file(csv);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("no CSV written; soffice said: ") + QString::fromUtf8(soffice.readAll());
        return {};
    }
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (QString& line : lines)
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}
