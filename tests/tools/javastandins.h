#pragma once

// Test stand-ins for the Java tools: the validator and converter jars built from
// tests/fixtures/java with the JDK once per test process, the tool archives made from them, and
// the way to serve them (with their SHA-256 manifest) from the emulator or to put them straight
// into "duk".

#include <sys/stat.h>

#include <vector>

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <zip.h>

#include "support/envvar.h"
#include "support/testenv.h"

namespace standins {

inline bool Run(const QString& program, const QStringList& arguments, const QString& folder)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, arguments);
    return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Folder holding DUKIntegrator.jar and xmltopdfinv.jar. Built once per version of the sources
// into the build folder (a folder named by their hash, moved into place whole), so parallel test
// processes share one build and never see half of one.
inline QString JarFolder()
{
    static QString folder;
    if (!folder.isEmpty())
        return folder;
    const QString sources = QStringLiteral(TIVRA_SOURCE_DIR "/tests/fixtures/java/");
    const QStringList files = {QStringLiteral("DUKIntegrator.java"), QStringLiteral("XmlToPdf.java")};
    QCryptographicHash hash(QCryptographicHash::Sha1);
    for (const QString& file : files)
        hash.addData(TestHome::ReadFile(sources + file));
    const QString root = QStringLiteral(TIVRA_BINARY_DIR "/standin-jars");
    const QString target = root + QLatin1Char('/') + QString::fromLatin1(hash.result().toHex().left(16));
    if (!QFileInfo::exists(target + QStringLiteral("/xmltopdfinv.jar"))) {
        QDir().mkpath(root);
        QTemporaryDir work(root + QStringLiteral("/build-XXXXXX"));
        const QString out = work.path();
        const bool ok =
            Run(QStringLiteral("javac"), {QStringLiteral("-d"), out, sources + files[0], sources + files[1]}, out) &&
            Run(QStringLiteral("jar"),
                {QStringLiteral("cfe"), QStringLiteral("DUKIntegrator.jar"), QStringLiteral("DUKIntegrator"),
                 QStringLiteral("DUKIntegrator.class")},
                out) &&
            Run(QStringLiteral("jar"),
                {QStringLiteral("cfe"), QStringLiteral("xmltopdfinv.jar"), QStringLiteral("XmlToPdf"),
                 QStringLiteral("XmlToPdf.class")},
                out);
        if (!ok)
            ADD_FAILURE() << "the stand-in jars could not be built";
        else if (QDir().rename(out, target))
            work.setAutoRemove(false);
        // else another test process put its build there first: use that one
    }
    folder = target;
    return folder;
}

inline QByteArray ValidatorJarBytes()
{
    return TestHome::ReadFile(JarFolder() + QStringLiteral("/DUKIntegrator.jar"));
}
inline QByteArray ConverterJarBytes()
{
    return TestHome::ReadFile(JarFolder() + QStringLiteral("/xmltopdfinv.jar"));
}

struct ZipEntry
{
    QString name;
    QByteArray bytes;
    unsigned mode = S_IFREG | 0644; // Unix type and permission bits
    bool stored = false;            // kept uncompressed, so a test can damage its bytes
};

// A ZIP archive of the entries, with Unix attributes.
inline QByteArray MakeZip(const std::vector<ZipEntry>& entries)
{
    QTemporaryDir folder;
    const QByteArray path = QFile::encodeName(folder.filePath(QStringLiteral("a.zip")));
    int error = 0;
    zip_t* archive = zip_open(path.constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        return {};
    for (const ZipEntry& entry : entries) {
        const QByteArray name = entry.name.toUtf8();
        zip_int64_t index = -1;
        if ((entry.mode & S_IFMT) == S_IFDIR) {
            index = zip_dir_add(archive, name.constData(), ZIP_FL_ENC_UTF_8);
        } else {
            // The source owns the copy once made; an empty entry needs none (libzip would not
            // free a buffer of length 0).
            void* copy = nullptr;
            if (!entry.bytes.isEmpty()) {
                copy = malloc(size_t(entry.bytes.size()));
                memcpy(copy, entry.bytes.constData(), size_t(entry.bytes.size()));
            }
            zip_source_t* source = zip_source_buffer(archive, copy, zip_uint64_t(entry.bytes.size()), 1);
            if (!source) {
                free(copy);
                continue;
            }
            index = zip_file_add(archive, name.constData(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
            if (index < 0)
                zip_source_free(source);
        }
        if (index >= 0 && entry.stored)
            zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_STORE, 0);
        if (index >= 0)
            zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                             zip_uint32_t(entry.mode) << 16);
    }
    zip_close(archive);
    return TestHome::ReadFile(folder.filePath(QStringLiteral("a.zip")));
}

inline QByteArray ValidatorZip()
{
    return MakeZip({{QStringLiteral("06062024/"), {}, S_IFDIR | 0755},
                    {QStringLiteral("06062024/DUKIntegrator.jar"), ValidatorJarBytes()}});
}

inline QByteArray ConverterZip(bool bothJars = true)
{
    std::vector<ZipEntry> entries{
        {QStringLiteral("GenerareFactura_25072024/dist/xmltopdfinv.jar"), ConverterJarBytes()}};
    if (bothJars)
        entries.push_back({QStringLiteral("GenerareFactura_25072024/dist/generareFactura.jar"), ConverterJarBytes()});
    return MakeZip(entries);
}

// A runtime archive whose launcher hands over to the system's Java.
inline QByteArray RuntimeZip()
{
    return MakeZip({{QStringLiteral("jre8/bin/java"), QByteArray("#!/bin/sh\nexec java \"$@\"\n"), S_IFREG | 0755},
                    {QStringLiteral("jre8/release"), QByteArray("JAVA_VERSION=\"1.8\"\n")}});
}

inline QByteArray Sha256Hex(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// One manifest line as sha256sum writes it.
inline QByteArray ManifestLine(const QString& archiveName, const QByteArray& bytes)
{
    return Sha256Hex(bytes) + "  " + archiveName.toUtf8() + "\n";
}

// Puts the stand-ins straight into "duk" under `appFolder`, as a finished download leaves them.
inline void InstallTools(const QString& appFolder)
{
    const QString duk = appFolder + QStringLiteral("duk/");
    TestHome::WriteFile(duk + QStringLiteral("06062024/DUKIntegrator.jar"), ValidatorJarBytes());
    TestHome::WriteFile(duk + QStringLiteral("GenerareFactura_25072024/dist/xmltopdfinv.jar"), ConverterJarBytes());
    TestHome::WriteFile(duk + QStringLiteral("GenerareFactura_25072024/dist/generareFactura.jar"), ConverterJarBytes());
}

// Lines the stand-ins appended to the STANDIN_LOG file (one per run).
inline QStringList RunLog(const QString& path)
{
    QStringList lines = QString::fromUtf8(TestHome::ReadFile(path)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return lines;
}

} // namespace standins
