#include "storage/filestore.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>

#include "common/define.h"
#include "common/durablefile.h"
#include "storage/log.h"
#include "storage/tdm.h"

namespace {

// The name after the last separator; stored paths use "/".
QString FileNamePart(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString Md5Hex(const QByteArray& bytes)
{
    Md5Context context;
    Md5Init(context);
    Md5Update(context, bytes.constData(), bytes.size());
    unsigned char digest[16];
    Md5Final(context, digest);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), 16).toHex().toUpper());
}

// A disk file is trusted only while its MD5 can be computed and matches; an unreadable file
// counts as changed.
bool MatchesStored(Tdm& dm, const QString& path, const QString& crc)
{
    if (crc.isEmpty() || !QFileInfo(path).isFile())
        return false;
    return FileMd5Hex(dm, path) == crc;
}

struct StoredRow
{
    bool found = false;
    QString crc;
    QString cale;
    bool bytesGone = true;
    QByteArray bytes;
};

StoredRow ReadStoredRow(Tdm& dm, qint64 id)
{
    StoredRow row;
    const auto rows = dm.db.Select(
        QStringLiteral("select id,fisier,fisier is null as gol,crc,cale from fisiere where sters=0 and id=:id"),
        {{QStringLiteral("id"), id}});
    if (rows.empty())
        return row;
    row.found = true;
    row.crc = rows.front().Value(QStringLiteral("crc")).toString();
    row.cale = rows.front().Value(QStringLiteral("cale")).toString();
    row.bytesGone = rows.front().Value(QStringLiteral("gol")).toLongLong() != 0;
    row.bytes = rows.front().Value(QStringLiteral("fisier")).toByteArray();
    return row;
}

} // namespace

struct Md5Context::Impl
{
    QCryptographicHash hash{QCryptographicHash::Md5};
};

Md5Context::Md5Context() : impl(new Impl) {}

Md5Context::~Md5Context()
{
    delete impl;
}

void Md5Init(Md5Context& context)
{
    context.impl->hash.reset();
}

void Md5Update(Md5Context& context, const char* bytes, qint64 length)
{
    if (length < 1 || !bytes)
        return;
    context.impl->hash.addData(QByteArrayView(bytes, length));
}

void Md5Final(Md5Context& context, unsigned char digest[16])
{
    const QByteArray result = context.impl->hash.result();
    std::memcpy(digest, result.constData(), 16);
}

QString FileMd5Hex(Tdm& dm, const QString& path)
{
    // Streamed, and never past the store's limit by the bytes actually read: a file that claims
    // 0 bytes may be a pseudo-file that does not end.
    QFile file;
    QString error;
    if (OpenRegularFile(path, file, error)) {
        Md5Context context;
        Md5Init(context);
        char buffer[65536];
        qint64 read = 0;
        qint64 total = 0;
        while (total <= kMaxStoredFileBytes && (read = file.read(buffer, sizeof buffer)) > 0) {
            Md5Update(context, buffer, read);
            total += read;
        }
        if (total > kMaxStoredFileBytes) {
            error = QStringLiteral("Cannot read file \"%1\". %2")
                        .arg(QDir::toNativeSeparators(path), TooLargeReason(kMaxStoredFileBytes));
        } else if (read == 0) {
            unsigned char digest[16];
            Md5Final(context, digest);
            return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), 16).toHex().toUpper());
        } else {
            error =
                QStringLiteral("Cannot read file \"%1\". %2").arg(QDir::toNativeSeparators(path), file.errorString());
        }
    }
    WriteLog(dm, LogCategory::ErrorUnlisted, error);
    return QString();
}

namespace {

// The file's bytes, read once; false when no file exists at the path. A file that cannot be read
// or is past the limit raises (and is logged): it changes nothing.
bool ReadFileToStore(Tdm& dm, const QString& path, QByteArray& bytes)
{
    if (!QFileInfo(path).isFile())
        return false;
    QString error;
    if (!ReadRegularFile(path, kMaxStoredFileBytes, bytes, error)) {
        WriteLog(dm, LogCategory::ErrorUnlisted, error);
        throw std::runtime_error(error.toStdString());
    }
    return true;
}

// One read serves both the fingerprint and the stored bytes, so `crc` always describes `fisier`
// even when the file is being rewritten meanwhile.
qint64 StoreBytes(Tdm& dm, const QString& path, const QByteArray& bytes)
{
    if (bytes.size() > kMaxStoredFileBytes)
        throw std::runtime_error(TooLargeReason(kMaxStoredFileBytes).toStdString());
    const QString md5 = Md5Hex(bytes);

    Transaction transaction(dm.db);
    const QString fileName = FileNamePart(path);
    // Both lookups are answered by the indexes on (crc,sters,cale) and (cale,sters) alone: the
    // rows that carry the stored bytes are never read, whatever the size of the store.
    auto sameContent = dm.db.Select(QStringLiteral("select id,cale from fisiere where sters=0 and crc=:crc"),
                                    {{QStringLiteral("crc"), md5}});
    std::sort(sameContent.begin(), sameContent.end(),
              [](const SqlRow& a, const SqlRow& b) { return a.values[0].toLongLong() < b.values[0].toLongLong(); });
    for (const SqlRow& row : sameContent) {
        if (FileNamePart(row.values[1].toString()) != fileName)
            continue;
        const qint64 id = row.values[0].toLongLong();
        // The maintenance may have emptied the row; the caller's copy refills it. typeof() looks
        // at the row's header only.
        const SqlParams byId{{QStringLiteral("id"), id}};
        if (dm.db.Scalar(QStringLiteral("select typeof(fisier)='null' from fisiere where id=:id"), byId).toLongLong() !=
            0)
            dm.db.Execute(QStringLiteral("update fisiere set fisier=:fisier where id=:id"),
                          {{QStringLiteral("fisier"), bytes}, {QStringLiteral("id"), id}});
        transaction.Commit();
        return id;
    }

    const SqlParams byPath{{QStringLiteral("cale"), path}};
    if (dm.db.Scalar(QStringLiteral("select id from fisiere where cale=:cale and sters=0"), byPath).isValid())
        dm.db.Execute(QStringLiteral("update fisiere set sters=1 where cale=:cale"), byPath);

    const QVariant next = dm.db.Scalar(QStringLiteral("select max(id)+1 as id from fisiere"));
    const qint64 id = next.isValid() && !next.isNull() ? next.toLongLong() : 1;
    dm.db.Execute(QStringLiteral("insert into fisiere (id,fisier,crc,cale,incarcat,sters) "
                                 "values (:id,:fisier,:crc,:cale,%1,0)")
                      .arg(QLatin1String(kSqlNow)),
                  {{QStringLiteral("id"), id},
                   {QStringLiteral("fisier"), bytes},
                   {QStringLiteral("crc"), md5},
                   {QStringLiteral("cale"), path}});
    transaction.Commit();
    return id;
}

} // namespace

qint64 StoreFile(Tdm& dm, const QString& path)
{
    QByteArray bytes;
    return ReadFileToStore(dm, path, bytes) ? StoreBytes(dm, path, bytes) : 0;
}

qint64 StoreBytesWith(Tdm& dm, const QString& path, const QByteArray& bytes,
                      const std::function<void(qint64 fileId)>& writeRows)
{
    Transaction transaction(dm.db);
    const qint64 id = StoreBytes(dm, path, bytes);
    writeRows(id);
    transaction.Commit();
    return id;
}

qint64 StoreFileWith(Tdm& dm, const QString& path,
                     const std::function<void(qint64 fileId, const QByteArray& bytes)>& writeRows)
{
    QByteArray bytes;
    if (!ReadFileToStore(dm, path, bytes))
        return 0;
    return StoreBytesWith(dm, path, bytes, [&](qint64 id) { writeRows(id, bytes); });
}

QString StoredFilePath(Tdm& dm, qint64 id)
{
    const StoredRow row = ReadStoredRow(dm, id);
    if (!row.found)
        return QString();
    if (MatchesStored(dm, row.cale, row.crc))
        return row.cale;
    if (row.bytesGone)
        return QString();

    // Created exclusively under its final name, so nothing else can slip in between.
    QTemporaryFile file(QDir(dm.TempFolder).filePath(QStringLiteral("norvXXXXXX.xml")));
    file.setAutoRemove(false);
    if (!file.open())
        return QString();
    const QString written = file.fileName();
    const bool whole = WriteAllBytes(file, row.bytes, nullptr);
    if (CloseFile(file, nullptr) && whole && MatchesStored(dm, written, row.crc))
        return written;
    QFile::remove(written);
    return QString();
}

QString StoredFilePathAt(Tdm& dm, qint64 id, const QString& destination)
{
    QString result;
    try {
        const StoredRow row = ReadStoredRow(dm, id);
        if (!row.found)
            return result;
        if (MatchesStored(dm, row.cale, row.crc))
            return row.cale;
        if (row.bytesGone)
            return result;
        QSaveFile out(destination);
        if (out.open(QIODevice::WriteOnly) && WriteAllBytes(out, row.bytes, nullptr))
            CommitSaveFile(out);
        if (MatchesStored(dm, destination, row.crc))
            result = destination;
    } catch (const std::exception& e) {
        const QString message = QString::fromStdString(e.what());
        WriteLog(dm, LogCategory::ErrorUnlisted, message);
        result += QLatin1Char('\n') + message;
    }
    return result;
}
