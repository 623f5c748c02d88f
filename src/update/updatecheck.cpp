#include "update/updatecheck.h"

#include <QStringDecoder>
#include <QThread>

#include "common/appstate.h"
#include "common/xmlns.h"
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
        cp1250 += c < 0x80 ? QChar(c) : QChar(Windows1250High(c - 0x80));
    }
    return cp1250;
}
