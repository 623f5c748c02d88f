#include "update/updatecheck.h"

#include <QStringDecoder>
#include <QThread>

#include "common/appstate.h"
#include "update/updateprotocol.h"

namespace {
constexpr int kProbeMs = 500;
constexpr int kBeforeReadMs = 100;
constexpr int kBeforeCloseMs = 500;

bool Ending()
{
    return AppState::ApplicationEnding.load();
}

// Greeting, identity, question, description. `result` gets the description once it came whole.
void Exchange(UpdateConnection& connection, const UpdateVersion& version, const QString& installationId,
              UpdateCheckResult& result)
{
    using namespace UpdateProtocol;
    UpdateFrame frame;
    const QByteArray record = UpdateIdentityRecord(version.major, version.minor, installationId);
    // A frame that does not come is no answer (the check failed); one with another text is the
    // server's own answer.
    const auto expect = [&](const char* text) {
        QThread::msleep(kBeforeReadMs);
        frame.Clear();
        result.failed = true;
        if (!connection.Receive(frame))
            return false;
        result.failed = false;
        return frame.StartsWith(text);
    };

    if (!expect(kGreeting))
        return;
    connection.Send(record);
    if (!expect(kAccepted))
        return;
    connection.Send(UpdateFrame::Make(kAskChanges).Bytes());
    if (!expect(kDescription))
        return;
    const qint32 length = frame.Length();
    QThread::msleep(kBeforeReadMs);
    QByteArray description;
    // A length past the cap is refused before anything is allocated for it.
    if (length < 0 || length > kMaxDescriptionBytes || !connection.ReceiveBytes(description, length)) {
        result.failed = true;
        connection.SendIfOpen(UpdateFrame::Make(kGoodbye).Bytes());
        QThread::msleep(kBeforeCloseMs);
        return;
    }
    result.description = description;
    result.found = true;
    connection.Send(UpdateFrame::Make(kGoodbye).Bytes());
    QThread::msleep(kBeforeCloseMs);
}
} // namespace

UpdateCheckResult RunUpdateCheck(const UpdateSettings& settings, bool talkToServer, const UpdateVersion& version,
                                 const HostProbe& probe)
{
    UpdateCheckResult result;
    if (Ending())
        return result;
    for (const QString& host : {settings.primaryHost, settings.secondaryHost}) {
        if (!host.isEmpty() && probe(host, settings.port, kProbeMs)) {
            result.answeringHost = host;
            break;
        }
    }
    // Hosts were asked and none answered: tried again later, not at every activation.
    result.failed =
        result.answeringHost.isEmpty() && (!settings.primaryHost.isEmpty() || !settings.secondaryHost.isEmpty());
    if (result.answeringHost.isEmpty() || Ending() || !talkToServer)
        return result;

    UpdateConnection connection(settings.stallMs);
    result.failed = true;
    try {
        if (connection.Connect(result.answeringHost, settings.port))
            Exchange(connection, version, settings.installationId, result);
    } catch (const std::exception&) {
        // A connection that cannot be used ends the check like any other failure: quietly.
        result.failed = !result.found;
    }
    connection.Close();
    return result;
}

namespace {
// Windows-1250 from 0x80 on (0x81, 0x83, 0x88, 0x90 and 0x98 are not assigned: U+FFFD).
constexpr char16_t kCp1250High[128] = {
    0x20AC, 0xFFFD, 0x201A, 0xFFFD, 0x201E, 0x2026, 0x2020, 0x2021, 0xFFFD, 0x2030, 0x0160, 0x2039, 0x015A,
    0x0164, 0x017D, 0x0179, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0xFFFD, 0x2122,
    0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A, 0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6,
    0x00A7, 0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B, 0x00B0, 0x00B1, 0x02DB, 0x0142,
    0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C, 0x0154,
    0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7, 0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD,
    0x00CE, 0x010E, 0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7, 0x0158, 0x016E, 0x00DA,
    0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF, 0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F, 0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4,
    0x0151, 0x00F6, 0x00F7, 0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,
};
} // namespace

QString DecodeUpdateDescription(const QByteArray& bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    QString cp1250;
    cp1250.reserve(bytes.size());
    for (const char byte : bytes) {
        const auto c = static_cast<unsigned char>(byte);
        cp1250 += c < 0x80 ? QChar(c) : QChar(kCp1250High[c - 0x80]);
    }
    return cp1250;
}
