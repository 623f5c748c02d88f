#pragma once

#include <functional>

#include <QByteArray>
#include <QString>

class Tdm;

// The file store: every invoice or declaration XML kept as a row of `fisiere`.

// The largest file the store keeps or reads (an invoice taken out of an authority archive may
// reach the archive's entry limit). Files are read up to it by the bytes actually read.
inline constexpr qint64 kMaxStoredFileBytes = 32LL * 1024 * 1024;

// Id of the row holding this file (an identical live row with the same file name is reused);
// 0 when no file exists at the path. Database errors, and a file that cannot be read or is past
// kMaxStoredFileBytes, reach the caller.
qint64 StoreFile(Tdm& dm, const QString& path);
// Stores `bytes` as the file at `path` and lets `writeRows` write the rows that point to it
// (given the stored id), in one transaction: when anything fails, the caller's rows or the store
// itself (a full disk), the exception reaches the caller and neither is kept, so no file is ever
// stored without the row that lists it (a scan would skip it as known for ever). Whatever
// `writeRows` leaves when it returns normally, a refusal included, is committed with the file.
// Answers the stored id. Every importer of a file goes through here with the bytes it read once
// and described its rows from, so that a file replaced meanwhile never leaves a row over other
// bytes. Bytes past kMaxStoredFileBytes raise.
qint64 StoreBytesWith(Tdm& dm, const QString& path, const QByteArray& bytes,
                      const std::function<void(qint64 fileId)>& writeRows);
// Reads the file once (as StoreFile) and stores it as StoreBytesWith; `writeRows` gets the bytes
// stored too, to describe its rows from. 0, without running `writeRows`, when no file exists at
// the path.
qint64 StoreFileWith(Tdm& dm, const QString& path,
                     const std::function<void(qint64 fileId, const QByteArray& bytes)>& writeRows);
// A path where the stored file can be read: its own path while the MD5 matches, else the stored
// bytes written to a new temporary ".xml" file; "" when there is no live row or no content.
QString StoredFilePath(Tdm& dm, qint64 id);
// As StoredFilePath, but the bytes go to `destination`. On failure: "\n" + the message (a text
// that names no file) and a log row under "Eroare ".
QString StoredFilePathAt(Tdm& dm, qint64 id, const QString& destination);
// MD5 of the file as 32 uppercase hex digits, read in pieces; "" (and a log row) when it cannot be
// read, is no regular file (a FIFO or a device is never opened for reading) or gives more than
// kMaxStoredFileBytes.
QString FileMd5Hex(Tdm& dm, const QString& path);

// MD5 in pieces (RFC 1321).
struct Md5Context
{
    Md5Context();
    ~Md5Context();
    Md5Context(const Md5Context&) = delete;
    Md5Context& operator=(const Md5Context&) = delete;
    struct Impl;
    Impl* impl;
};
void Md5Init(Md5Context& context);
void Md5Update(Md5Context& context, const char* bytes, qint64 length);
void Md5Final(Md5Context& context, unsigned char digest[16]);
