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

// LibreOffice, headless, with a profile of its own under `work`: converts several files in one
// start (each start costs seconds) to `format` (kOfficeCsv, kOfficeText below) into `work`, with an
// input filter when LibreOffice cannot tell the format by itself ("MS Excel 2003 XML"), and
// returns the converted texts by input file ("" when LibreOffice could not read it).
inline QStringList ConvertWithOffice(const QStringList& files, const QString& format, const QString& work,
                                     const QString& inFilter = QString())
{
    QDir().mkpath(work + QStringLiteral("/out"));
    QStringList args{QStringLiteral("--headless"), QStringLiteral("--norestore"),
                     QStringLiteral("-env:UserInstallation=file://") + work + QStringLiteral("/profile")};
    if (!inFilter.isEmpty())
        args << QStringLiteral("--infilter=") + inFilter;
    args << QStringLiteral("--convert-to") << format << QStringLiteral("--outdir") << work + QStringLiteral("/out");
    args << files;
    QProcess soffice;
    soffice.start(QStringLiteral("soffice"), args);
    soffice.waitForFinished(240000);
    const QString extension = format.section(QLatin1Char(':'), 0, 0);
    QStringList out;
    for (const QString& file : files) {
        QFile converted(work + QStringLiteral("/out/") + QFileInfo(file).completeBaseName() + QLatin1Char('.') +
                        extension);
        out << (converted.open(QIODevice::ReadOnly) ? QString::fromUtf8(converted.readAll()) : QString());
    }
    return out;
}

inline const QString kOfficeCsv = QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76,1");
inline const QString kOfficeText = QStringLiteral("txt:Text (encoded):UTF8");
