#pragma once

#include <atomic>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>

#include "common/tcpconnection.h"

// The update server's protocol on TCP (port 31038 by default): fixed frames of 260 bytes in both
// directions, plus one 67-byte identity record that the client sends after the server's greeting.
namespace UpdateProtocol {
constexpr int kFrameSize = 260;
constexpr int kRecordSize = 67;
constexpr quint16 kDefaultPort = 31038;

// Texts of the frames, in the order they travel.
inline constexpr char kGreeting[] = "cine esti?";
inline constexpr char kAccepted[] = "autentificare reusita,continuam.";
inline constexpr char kAskChanges[] = "vreau modificarile la programe:test";
inline constexpr char kDescription[] = "descriere";
inline constexpr char kAskProgram[] = "vreau programul test";
inline constexpr char kProgram[] = "vine programu";
inline constexpr char kDigest[] = "md5:";
inline constexpr char kDigestOk[] = "md5 ok";
inline constexpr char kGoodbye[] = "termina-ma";
// The product this program is to the update server (in the identity record and the bundles).
inline constexpr char kProduct[] = "51";

// Upper limits of what the lengths in "descriere" and "vine programu" may announce: the
// description is held in memory, the program goes to disk. An installer is a few dozen MB.
constexpr qint32 kMaxDescriptionBytes = 1024 * 1024;
constexpr qint32 kMaxProgramBytes = 256 * 1024 * 1024;

// For the check only (UpdateConnection::Pace::Kept): besides the stall limit the bytes must keep
// a pace, within every window of three stall limits at least this many bytes a second (or the
// rest of the step, when less is left), so that a server trickling its bytes, each one in time
// for the stall limit, is cut off after one window. The check runs unseen and holds the busy
// state; the download runs in its window, which the user can close at any moment, so a slow
// link there is let finish and only a stall ends it.
constexpr qint64 kMinimumBytesPerSecond = 16 * 1024;
} // namespace UpdateProtocol

// One frame: bytes 0..255 an ASCII text ended by a zero byte, bytes 256..259 a little-endian
// 32-bit length (meaningful in "descriere" and "vine programu" only).
class UpdateFrame
{
public:
    UpdateFrame();
    // A frame holding only the text (and length); every other byte zero.
    static UpdateFrame Make(const char* text, qint32 length = 0);

    void Clear();
    // Writes the text and its zero byte over the start; the bytes after it stay as they were.
    void Put(const char* text);
    // A frame is accepted when it begins with the expected text, whatever follows.
    bool StartsWith(const char* text) const;
    qint32 Length() const;
    void SetLength(qint32 length);

    QByteArray& Bytes() { return m_bytes; }
    const QByteArray& Bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
};

// The identification that follows the greeting: the minor version as decimal text at byte 14,
// the product "51" at byte 47, the major version at byte 50 and the installation id (at most 10
// characters) at byte 56, each ended by a zero byte; every other byte zero.
QByteArray UpdateIdentityRecord(int versionMajor, int versionMinor, const QString& installationId);

// A blocking connection to the update server, used on the thread of the check or of the download.
// A peer that sends nothing for the stall limit (on the program's clock) counts as gone, and so,
// with Pace::Kept, does one that falls behind the pace. Everything stops within a moment of the
// application ending or of `stop` being set.
class UpdateConnection
{
public:
    enum class Pace
    {
        Kept, // the stall limit and the lowest pace
        Free, // the stall limit only
    };
    // Why the last read came short.
    enum class ReadEnd
    {
        Complete,
        Closed,     // the server closed the connection
        Stalled,    // nothing came for the stall limit
        BehindPace, // Pace::Kept: fewer bytes than the pace asks within a window
        Stopped,    // the application is ending or `stop` is set
    };

    explicit UpdateConnection(int stallMs, const std::atomic<bool>* stop = nullptr, Pace pace = Pace::Kept);
    ~UpdateConnection();
    UpdateConnection(const UpdateConnection&) = delete;
    UpdateConnection& operator=(const UpdateConnection&) = delete;

    // False when no connection could be made within the stall limit.
    bool Connect(const QString& host, quint16 port);
    int StallMs() const { return m_stallMs; }
    // The window over which the pace is measured: three stall limits.
    qint64 PaceWindowMs() const { return 3 * qint64(m_stallMs); }
    // Starts a step that brings `bytes` bytes in one or more reads (the program in its blocks); a
    // read that goes past the step's end starts a step of its own.
    void BeginStep(qint64 bytes);
    // Reads one frame over `frame` (what arrives replaces its start); true when all 260 bytes came.
    bool Receive(UpdateFrame& frame);
    // Appends exactly `length` bytes to `out`; false when fewer came (LastReadEnd says why).
    bool ReceiveBytes(QByteArray& out, qint64 length);
    ReadEnd LastReadEnd() const { return m_lastEnd; }
    // Sends the bytes; raises SocketNotReady when the connection cannot be used.
    void Send(const QByteArray& bytes);
    // Sends the bytes while the connection is up, else nothing: the goodbye of a failed step
    // has nobody to reach once the server has gone.
    void SendIfOpen(const QByteArray& bytes);
    void Close();
    // The application is ending or `stop` is set.
    bool Stopped() const;

private:
    TcpConnection m_socket;
    int m_stallMs;
    const std::atomic<bool>* m_stop;
    Pace m_pace;
    ReadEnd m_lastEnd = ReadEnd::Complete;
    qint64 m_stepLeft = 0;  // bytes of the step still to come
    qint64 m_owed = 0;      // of them, due by the end of the current window
    qint64 m_windowEnd = 0; // on the program's clock
};
