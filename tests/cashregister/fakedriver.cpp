// A stand-in for a fiscal-printer driver program. It appends one JSON line per run to the file
// named by FAKE_DRIVER_JOURNAL: its arguments, its working folder, the line it read from its input
// (with FAKE_DRIVER_READ_LINE=1) and the content of every argument that names an existing file.
// With FAKE_DRIVER_GATE it first waits until that file exists. Before recording it writes a line
// to its standard output, so that a run whose reader has gone shows whether it survived that.

#include <cstdio>
#include <iostream>
#include <string>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

int main(int argc, char** argv)
{
    const QString journal = qEnvironmentVariable("FAKE_DRIVER_JOURNAL");
    if (journal.isEmpty())
        return 2;
    const QString gate = qEnvironmentVariable("FAKE_DRIVER_GATE");
    if (!gate.isEmpty()) {
        QElapsedTimer waited;
        waited.start();
        while (!QFileInfo::exists(gate) && waited.elapsed() < 300000)
            QThread::msleep(10);
    }
    QJsonObject record;
    if (qEnvironmentVariable("FAKE_DRIVER_READ_LINE") == QLatin1String("1")) {
        std::string line;
        std::getline(std::cin, line);
        record.insert("stdin", QString::fromStdString(line));
    }
    std::cout << "driver printed" << std::endl;

    QJsonArray arguments;
    QJsonObject files;
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromUtf8(argv[i]);
        arguments.append(argument);
        QFile file(argument);
        if (QFileInfo(argument).isFile() && file.open(QIODevice::ReadOnly))
            files.insert(argument, QString::fromUtf8(file.readAll()));
    }
    record.insert("args", arguments);
    record.insert("cwd", QDir::currentPath());
    record.insert("files", files);

    QFile out(journal);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Append))
        return 3;
    out.write(QJsonDocument(record).toJson(QJsonDocument::Compact) + "\n");
    return 0;
}
