#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// A SoftHSM2 token store made for one test: its own softhsm2.conf and token folder in a temporary
// directory, with SOFTHSM2_CONF pointing at it while the object lives (the old value comes back
// afterwards). Tokens are made with softhsm2-util and filled with pkcs11-tool, using the client
// certificates of the emulator's PKI (see EmulatorPki), so a token's certificate is accepted by
// the emulator's web-service host.
//
// Create it before anything loads the PKCS#11 module.
class SoftHsmToken
{
public:
    static constexpr const char* kModule = "/usr/lib/softhsm/libsofthsm2.so";
    static constexpr const char* kPin = "1234";
    static constexpr const char* kSoPin = "5678";

    // With `standardSets`, the three tokens the tests use are made at once:
    //   "tivra-a": client certificate A (valid) with its key, id 01
    //   "tivra-b": client certificate B (valid) with its key, id 01
    //   "tivra-c": A (id 01), C expired (id 02), D future (id 03), each with its key, and the
    //              client CA certificate without a key (id 04)
    explicit SoftHsmToken(bool standardSets = true);
    ~SoftHsmToken();
    SoftHsmToken(const SoftHsmToken&) = delete;
    SoftHsmToken& operator=(const SoftHsmToken&) = delete;

    // Initialises a new token in the next free slot; returns its serial number.
    QString AddToken(const QString& label, const QString& pin = kPin);
    // Stores client certificate `which` ('a'..'d') of the emulator's PKI on the token, with its
    // private key under the same id unless `withKey` is false.
    void AddClientCertificate(const QString& label, char which, const QString& idHex, bool withKey = true,
                              const QString& pin = kPin);
    // Stores the client CA certificate (no key) on the token.
    void AddCaCertificate(const QString& label, const QString& idHex, const QString& pin = kPin);

    QString ModulePath() const { return QString::fromLatin1(kModule); }
    QString ConfFile() const { return m_conf; }
    // False when SoftHSM2 or pkcs11-tool is missing (tests then skip).
    static bool Available();

private:
    QTemporaryDir m_dir;
    QString m_conf;
    QByteArray m_oldConf;
    bool m_hadConf = false;
};
