/*
 * Sets up a private SoftHSM2 token store for one test and fills it. The store is a configuration
 * file and token folder in a temporary directory, and SOFTHSM2_CONF points at it. Run drives the
 * softhsm2-util and pkcs11-tool programs, which inherit that variable, so the constructor must
 * have set it before tokens are made or filled. WriteObject loads the emulator PKI's DER client
 * certificates and keys through pkcs11-tool. The destructor restores the earlier value only when
 * no later store has replaced it.
 */
#include "emulator/softhsm.h"

#include <stdexcept>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include "emulator/emulator.h"

namespace {

QByteArray Run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    // Merging output and errors lets a failure message carry whatever the tool printed.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // A tool that runs over 30 seconds, crashes or exits non-zero makes this throw, with its
    // output in the message.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw std::runtime_error(
            QStringLiteral("%1 failed: %2").arg(program, QString::fromUtf8(process.readAll())).toStdString());
    return process.readAll();
}

void WriteObject(const QString& label, const QString& pin, const QString& file, const char* type, const QString& idHex,
                 const QString& objectLabel)
{
    // Logs in with the user PIN; giving key and certificate the same id and label is what pairs
    // them on the token.
    Run(QStringLiteral("pkcs11-tool"),
        {"--module", SoftHsmToken::kModule, "--token-label", label, "--login", "--pin", pin, "--write-object", file,
         "--type", type, "--id", idHex, "--label", objectLabel});
}

} // namespace

SoftHsmToken::SoftHsmToken(bool standardSets)
{
    if (!m_dir.isValid())
        throw std::runtime_error("SoftHSM: no temporary folder");
    const QString tokens = m_dir.path() + "/tokens";
    QDir().mkpath(tokens);
    m_conf = m_dir.path() + "/softhsm2.conf";
    QFile conf(m_conf);
    if (!conf.open(QIODevice::WriteOnly))
        throw std::runtime_error("SoftHSM: cannot write the configuration");
    conf.write(QStringLiteral("directories.tokendir = %1\nobjectstore.backend = file\nlog.level = ERROR\n")
                   .arg(tokens)
                   .toUtf8());
    conf.close();
    // Whether the variable existed is kept apart from its value, because an empty value and an
    // unset variable differ.
    m_hadConf = qEnvironmentVariableIsSet("SOFTHSM2_CONF");
    m_oldConf = qgetenv("SOFTHSM2_CONF");
    qputenv("SOFTHSM2_CONF", m_conf.toUtf8());

    if (standardSets) {
        AddToken("tivra-a");
        AddClientCertificate("tivra-a", 'a', "01");
        AddToken("tivra-b");
        AddClientCertificate("tivra-b", 'b', "01");
        AddToken("tivra-c");
        AddClientCertificate("tivra-c", 'a', "01");
        AddClientCertificate("tivra-c", 'c', "02");
        AddClientCertificate("tivra-c", 'd', "03");
        AddCaCertificate("tivra-c", "04");
    }
}

SoftHsmToken::~SoftHsmToken()
{
    // Another store made since has taken over: leave its setting alone.
    if (qgetenv("SOFTHSM2_CONF") != m_conf.toUtf8())
        return;
    if (m_hadConf)
        qputenv("SOFTHSM2_CONF", m_oldConf);
    else
        qunsetenv("SOFTHSM2_CONF");
}

QString SoftHsmToken::AddToken(const QString& label, const QString& pin)
{
    // --free puts the token in the next free slot.
    Run(QStringLiteral("softhsm2-util"),
        {"--init-token", "--free", "--label", label, "--pin", pin, "--so-pin", kSoPin});
    // The serial is what the tests use to recognise the token (slot numbers are random).
    const QString listing = QString::fromUtf8(Run(QStringLiteral("softhsm2-util"), {"--show-slots"}));
    // Splitting at each "Slot " heading keeps the serial in the same block as the matching label.
    // The label is regex-escaped and must end its line, so "tivra-a" does not match "tivra-ab".
    const QStringList blocks = listing.split(QStringLiteral("Slot "));
    for (const QString& block : blocks) {
        if (!block.contains(
                QRegularExpression(QStringLiteral("Label:\\s+%1\\s*\\n").arg(QRegularExpression::escape(label)))))
            continue;
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("Serial number:\\s+(\\S+)")).match(block);
        if (match.hasMatch())
            return match.captured(1);
    }
    // Empty when no slot shows the label.
    return {};
}

void SoftHsmToken::AddClientCertificate(const QString& label, char which, const QString& idHex, bool withKey,
                                        const QString& pin)
{
    const EmulatorPki& pki = EmulatorPki::Get();
    const QString objectLabel = QStringLiteral("client-") + QChar(which);
    // The key goes on first, under the same id as the certificate.
    if (withKey)
        WriteObject(label, pin, pki.ClientKeyDer(which), "privkey", idHex, objectLabel);
    WriteObject(label, pin, pki.ClientCertDer(which), "cert", idHex, objectLabel);
}

void SoftHsmToken::AddCaCertificate(const QString& label, const QString& idHex, const QString& pin)
{
    WriteObject(label, pin, EmulatorPki::Get().ClientCaDer(), "cert", idHex, QStringLiteral("client-ca"));
}

bool SoftHsmToken::Available()
{
    // Checks only that the module file and both programs exist; it does not load the module.
    return QFileInfo::exists(QString::fromLatin1(kModule)) &&
           !QStandardPaths::findExecutable(QStringLiteral("softhsm2-util")).isEmpty() &&
           !QStandardPaths::findExecutable(QStringLiteral("pkcs11-tool")).isEmpty();
}
