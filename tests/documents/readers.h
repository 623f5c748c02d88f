#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

// Real readers for what the exports write.

inline QString RunReader(const QString& program, const QStringList& args, int* exitCode = nullptr)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(240000);
    if (exitCode)
        *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Pages of a PDF by pdfinfo; -1 when it cannot read it.
inline int PdfPageCount(const QString& path)
{
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(RunReader(QStringLiteral("pdfinfo"), {path}));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// LibreOffice, headless, with a profile of its own under `work`: converts each file to
// `format` ("csv:Text - txt - csv (StarCalc):44,34,76,1", "txt:Text (encoded):UTF8") into `work`
// and returns the converted texts by input file ("" when LibreOffice could not read it: it exits
// 0 all the same).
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
    RunReader(QStringLiteral("soffice"), args);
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
