#include "update/updateprotocol.h"

#include <algorithm>
#include <cstring>

#include <QtEndian>

#include "common/appstate.h"
#include "common/clock.h"
#include "common/define.h"

namespace {
constexpr int kTextBytes = 256;
constexpr int kMinorAt = 14;
constexpr int kMinorRoom = 47 - kMinorAt - 1;
constexpr int kProductAt = 47;
constexpr int kMajorAt = 50;
constexpr int kMajorRoom = 56 - kMajorAt - 1;
constexpr int kIdAt = 56;
constexpr int kIdRoom = 10;
// How often a read looks at the stop request and the clock.
constexpr int kWaitSliceMs = 100;
// How long a closing connection waits for the server to end its side.
constexpr int kCloseWaitMs = 1000;

// Writes `text` (cut to `room` bytes) and its zero byte at `at`.
void PutText(QByteArray& record, int at, const QByteArray& text, int room)
{
    const QByteArray cut = text.left(room);
    std::memcpy(record.data() + at, cut.constData(), size_t(cut.size()));
    record[at + cut.size()] = '\0';
}
} // namespace

UpdateFrame::UpdateFrame() : m_bytes(UpdateProtocol::kFrameSize, '\0') {}

UpdateFrame UpdateFrame::Make(const char* text, qint32 length)
{
    UpdateFrame frame;
    frame.Put(text);
    frame.SetLength(length);
    return frame;
}

void UpdateFrame::Clear()
{
    m_bytes.fill('\0');
}

void UpdateFrame::Put(const char* text)
{
    const size_t size = std::min(std::strlen(text), size_t(kTextBytes - 1));
    std::memcpy(m_bytes.data(), text, size);
    m_bytes[qsizetype(size)] = '\0';
}

bool UpdateFrame::StartsWith(const char* text) const
{
    const size_t size = std::strlen(text);
    return size <= size_t(kTextBytes) && std::memcmp(m_bytes.constData(), text, size) == 0;
}

qint32 UpdateFrame::Length() const
{
    return qFromLittleEndian<qint32>(m_bytes.constData() + kTextBytes);
}

void UpdateFrame::SetLength(qint32 length)
{
    qToLittleEndian<qint32>(length, m_bytes.data() + kTextBytes);
}

QByteArray UpdateIdentityRecord(int versionMajor, int versionMinor, const QString& installationId)
{
    QByteArray record(UpdateProtocol::kRecordSize, '\0');
    PutText(record, kMinorAt, QByteArray::number(versionMinor), kMinorRoom);
    PutText(record, kProductAt, QByteArray(UpdateProtocol::kProduct), 2);
    PutText(record, kMajorAt, QByteArray::number(versionMajor), kMajorRoom);
    // The id is ASCII by contract; anything else would not survive the server's code page anyway.
    PutText(record, kIdAt, installationId.toLatin1(), kIdRoom);
    return record;
}

UpdateConnection::UpdateConnection(int stallMs, const std::atomic<bool>* stop, Pace pace)
    : m_stallMs(stallMs > 0 ? stallMs : 30000), m_stop(stop), m_pace(pace)
{
}

UpdateConnection::~UpdateConnection()
{
    Close();
}

bool UpdateConnection::Stopped() const
{
    return AppState::ApplicationEnding.load() || (m_stop && m_stop->load());
}

bool UpdateConnection::Connect(const QString& host, quint16 port)
{
    // In short waits (TcpConnection's own), so that a stop is seen while the server does not answer.
    return m_socket.Connect(host, port, QDeadlineTimer(m_stallMs), m_stop);
}

void UpdateConnection::BeginStep(qint64 bytes)
{
    m_stepLeft = std::max<qint64>(bytes, 0);
    m_owed = 0;
}

bool UpdateConnection::Receive(UpdateFrame& frame)
{
    QByteArray got;
    const bool complete = ReceiveBytes(got, UpdateProtocol::kFrameSize);
    frame.Bytes().replace(0, got.size(), got);
    return complete;
}

bool UpdateConnection::ReceiveBytes(QByteArray& out, qint64 length)
{
    m_lastEnd = ReadEnd::Complete;
    if (length <= 0)
        return true;
    const bool paced = m_pace == Pace::Kept;
    if (paced && m_stepLeft < length)
        BeginStep(length);
    const auto fail = [this](ReadEnd why) {
        m_lastEnd = why;
        BeginStep(0);
        return false;
    };
    const qint64 perWindow = UpdateProtocol::kMinimumBytesPerSecond * PaceWindowMs() / 1000;
    // Read in short waits: the silence and the pace are measured on the program's clock.
    qint64 lastByte = Clock::NowMSecs();
    while (length > 0) {
        if (Stopped())
            return fail(ReadEnd::Stopped);
        // A server that has closed and left nothing unread gives a short read, not an error.
        if (!m_socket.IsConnected() && m_socket.BytesAvailable() == 0)
            return fail(ReadEnd::Closed);
        if (paced && m_owed <= 0) {
            m_owed = std::min(perWindow, m_stepLeft);
            m_windowEnd = Clock::NowMSecs() + PaceWindowMs();
        }
        const qint64 part = paced ? std::min(length, m_owed) : length;
        qint64 got = 0;
        try {
            got = ReceiveExact(m_socket, out, part, 0, QDeadlineTimer(kWaitSliceMs), m_stop);
        } catch (const SocketNotReady&) {
            return fail(ReadEnd::Closed);
        }
        const qint64 now = Clock::NowMSecs();
        if (got > 0)
            lastByte = now;
        m_owed -= got;
        m_stepLeft -= got;
        length -= got;
        if (length == 0)
            break;
        if (now - lastByte >= m_stallMs)
            return fail(ReadEnd::Stalled);
        if (paced && m_owed > 0 && now >= m_windowEnd)
            return fail(ReadEnd::BehindPace);
    }
    return true;
}

void UpdateConnection::Send(const QByteArray& bytes)
{
    SendExact(m_socket, bytes, bytes.size(), m_stallMs, QDeadlineTimer(PaceWindowMs()), m_stop);
}

void UpdateConnection::SendIfOpen(const QByteArray& bytes)
{
    if (!m_socket.IsConnected())
        return;
    try {
        Send(bytes);
    } catch (const SocketNotReady&) {
    }
}

void UpdateConnection::Close()
{
    // The server reads until we are done; a moment for it to end its side too.
    m_socket.Close(kCloseWaitMs, m_stop);
}
