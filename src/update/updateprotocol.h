#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>
#include <QTcpSocket>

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
// description is held in memory, the program goes to disk.
constexpr qint32 kMaxDescriptionBytes = 1024 * 1024;
constexpr qint32 kMaxProgramBytes = 1024 * 1024 * 1024;

// Besides the stall limit, every step of an exchange (a frame, the record, the description, the
// program) has an overall deadline, so that a server trickling its bytes, each one in time for the
// stall limit, is cut off all the same: three stall limits, plus the time its announced length
// takes at this rate.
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
// A peer that stays silent for the stall limit counts as gone, and so does one that has not
// finished a step by its deadline.
class UpdateConnection
{
public:
    explicit UpdateConnection(int stallMs);
    ~UpdateConnection();
    UpdateConnection(const UpdateConnection&) = delete;
    UpdateConnection& operator=(const UpdateConnection&) = delete;

    // False when no connection could be made within the stall limit.
    bool Connect(const QString& host, quint16 port);
    // The deadline of a step that moves `bytes` bytes, counted from now.
    QDeadlineTimer StepDeadline(qint64 bytes) const;
    // Reads one frame over `frame` (what arrives replaces its start); true when all 260 bytes came.
    bool Receive(UpdateFrame& frame);
    // Appends exactly `length` bytes to `out`; false when fewer came (closed, stalled, past the
    // deadline, ending). Without a deadline the step's own.
    bool ReceiveBytes(QByteArray& out, qint64 length);
    bool ReceiveBytes(QByteArray& out, qint64 length, QDeadlineTimer deadline);
    // Sends the bytes; raises SocketNotReady when the connection cannot be used.
    void Send(const QByteArray& bytes);
    // Sends the bytes while the connection is up, else nothing: the goodbye of a failed step
    // has nobody to reach once the server has gone.
    void SendIfOpen(const QByteArray& bytes);
    void Close();

private:
    QTcpSocket m_socket;
    int m_stallMs;
};
