#pragma once

#include <atomic>
#include <functional>
#include <stdexcept>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>
#include <QVariant>

#include <pugixml.hpp>

class QFile;
class QSaveFile;
class TcpConnection;

// Shared text, XML, file and socket helpers. None of them keeps state.

// Raised by ReceiveExact/SendExact for a socket that cannot be used.
class SocketNotReady : public std::runtime_error
{
public:
    SocketNotReady();
};

// Reads into `buffer` (appending) until `length` bytes arrived, the application is ending or
// the connection closed; returns the count read by this call. Waits in short slices so that
// AppState::ApplicationEnding (and `stop`, when given) is seen. With `stallMs` > 0 it also returns
// once nothing arrived for that long, and in any case at `deadline`, however steadily the bytes
// trickle in. Raises SocketNotReady when the socket is not connected and holds no unread bytes
// (what a peer sent before it closed can still be read).
qint64 ReceiveExact(TcpConnection& socket, QByteArray& buffer, qint64 length, int stallMs = 0,
                    QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever),
                    const std::atomic<bool>* stop = nullptr);
// Writes `length` bytes of `buffer`; the same early stops (`stallMs`: the system took none of them
// for that long; `deadline`; `stop`). Raises SocketNotReady when the socket is not connected.
qint64 SendExact(TcpConnection& socket, const QByteArray& buffer, qint64 length, int stallMs = 0,
                 QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever),
                 const std::atomic<bool>* stop = nullptr);

// Opens `path` (links followed) for reading into `file` when it is a regular file. Anything else
// (a FIFO, a device, a socket) is refused without waiting: opening a FIFO blocks until a writer
// comes and reading a device may never end. False with a reason in `error` otherwise.
bool OpenRegularFile(const QString& path, QFile& file, QString& error);
// Reads the whole regular file at `path` (as OpenRegularFile opens it), at most `limit` bytes.
// What counts is the bytes actually read, never the size the file claims: a pseudo-file (a link
// to /proc/self/pagemap says 0 bytes) may not end for hundreds of gigabytes. False with a reason
// in `error` otherwise (TooLargeReason for a file past the limit).
bool ReadRegularFile(const QString& path, qint64 limit, QByteArray& bytes, QString& error);
// "Fisierul depaseste <limit> MB".
QString TooLargeReason(qint64 limit);

// Ends a QSaveFile: what Qt still buffers is flushed, and only when everything reached the disk is
// the file renamed into place, its folder synced after, so that the new name survives a power loss;
// otherwise the temporary file goes and the target stays as it was. (QSaveFile::commit alone
// reports success over a failed last flush, so a small file on a full disk would replace the old
// one with an empty one.) False, with the reason in `error`, on failure.
bool CommitSaveFile(QSaveFile& file, QString* error = nullptr);

// Every line feed becomes "<br>"; carriage returns stay.
QString NewlinesToHtmlBreaks(const QString& text);

// Creates a new, empty, uniquely named file "norv*.tmp" (or with `suffix`) exclusively inside
// `folder` and returns its full path. On failure reports "System error" through the message
// hook and returns `folder` + "/kk.tmp".
QString MakeTempFileName(const QString& folder, const QString& suffix = QStringLiteral(".tmp"));
// Makes the folder (one level) readable by its owner only; one that exists already is tightened
// to that. False when it is no folder afterwards.
bool MakeOwnerOnlyFolder(const QString& path);
// The hook through which common/ shows a message (installed by the application; default: stderr).
void SetMessageHook(std::function<void(const QString&)> hook);
void ShowCommonMessage(const QString& text);

// XML escaping of the five special characters; an ampersand that already begins one of the
// five entities is copied unchanged.
QString EscapeXmlText(const QString& text);
// The text without the characters XML 1.0 cannot hold (control characters other than tab, line
// feed and carriage return, unpaired surrogates, U+FFFE and U+FFFF). Every text the program
// writes into an XML file passes through here, whatever library then writes the file.
QString XmlSafeText(const QString& text);
// Doubles single quotes and backslashes. Kept for display texts only: SQL values are always bound.
QString EscapeSqlQuotes(const QString& text);
// 1-based position of `sub` in `text`, 0 when absent; an empty `sub` gives 1.
int FindTextPosition(const QString& sub, const QString& text);
// Every character other than A-Z, a-z, 0-9 becomes "_", one for one.
QString SanitizeFileName(const QString& text);
// A stored number as a decimal text: 123 whether SQLite kept it as an integer, a real or a text.
QString NumberText(const QVariant& value);
// Adds the "Index incarcare:/Index descarcare:" note to a UBL invoice copy. True when the file
// is missing or both indexes are blank (nothing done) or the note was saved; false otherwise,
// leaving the file as it was.
bool AddIndexNote(const QString& xmlPath, const QString& uploadIndex, const QString& downloadIndex);
// Rounds half up (see the implementation); decimals from -20 to 20, else std::out_of_range.
double RoundHalfUp(double value, int decimals);
// The element's text when it holds exactly one text child, else the content of its first CDATA
// section (empty when none). Raises std::invalid_argument for a null element.
QString NodeTextOrCData(const pugi::xml_node& element);
// Replaces occurrences of `oldText` by `newText`, resuming behind each inserted text.
QString ReplaceOccurrences(const QString& text, const QString& oldText, const QString& newText, bool firstOnly);
