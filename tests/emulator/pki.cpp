/*
 * Builds a throwaway PKI once per process, the first time Holder is reached. A root signs the
 * server certificates, and a separate client CA signs four client certificates. Each certificate
 * and key is written into a temporary folder as PEM and as DER. MakeCert fills in and signs one
 * certificate from a CertProfile, and WriteBio encodes through an in-memory BIO before the bytes
 * go to a file. EmulatorPki's accessors only build paths into that folder, except ClientSubject,
 * which reads the subjects recorded while building. A failure seen by Check throws
 * std::runtime_error with a short label.
 */
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "emulator/emulator.h"
#include "emulator/pkiinternal.h"

namespace {

// Deleters that let unique_ptr release OpenSSL objects through their own free functions.
struct KeyFree
{
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree
{
    void operator()(X509* cert) const { X509_free(cert); }
};
struct BioFree
{
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;

// Describes one certificate to make. fromDays and toDays are day offsets from now for notBefore
// and notAfter, so a negative pair such as -60 and -1 gives a certificate that has already
// expired, and a positive start gives one that is not yet valid.
struct CertProfile
{
    const char* commonName;
    long fromDays;
    long toDays;
    bool ca;
    const char* extendedUsage; // nullptr for CAs
    QString altNames;          // "DNS:a,DNS:b" or empty
};

// Turns a failed OpenSSL step into an exception, so building the PKI stops at the first checked
// failure instead of writing unusable files.
void Check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("test PKI: ") + what);
}

void AddExtension(X509* cert, X509* issuer, int nid, const char* value)
{
    // No config database is attached, so values must be literal extension strings; the context
    // carries issuer and subject so that "hash" and "keyid" can be computed from their keys.
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    Check(ext != nullptr, "extension");
    // X509_add_ext keeps its own copy, so the local extension is freed right after.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

CertPtr MakeCert(EVP_PKEY* key, const CertProfile& profile, X509* issuer, EVP_PKEY* issuerKey, long serial)
{
    CertPtr cert(X509_new());
    // Version value 2 means X.509 v3, which extensions require.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Validity is set relative to the current time in whole days, as given by the profile.
    X509_time_adj_ex(X509_getm_notBefore(cert.get()), static_cast<int>(profile.fromDays), 0, nullptr);
    X509_time_adj_ex(X509_getm_notAfter(cert.get()), static_cast<int>(profile.toDays), 0, nullptr);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Tivra Test"), -1, -1,
                               0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(profile.commonName), -1,
                               -1, 0);
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    // The subject key identifier is hashed from the public key set above, so X509_set_pubkey must
    // come before it.
    AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    if (profile.ca) {
        AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        AddExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
        // End-entity certificates take serverAuth or clientAuth from the profile.
        AddExtension(cert.get(), signer, NID_ext_key_usage, profile.extendedUsage);
    }
    // Only issued certificates get an authority key identifier; keyid is taken from the issuer's
    // subject key identifier.
    if (issuer)
        AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid");
    if (!profile.altNames.isEmpty())
        AddExtension(cert.get(), signer, NID_subject_alt_name, profile.altNames.toLatin1().constData());
    // X509_sign returns the signature length, so a positive value means success; SHA-256 is used
    // with the issuer's key, or with the subject's own key when there is none.
    Check(X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) > 0, "sign");
    return cert;
}

void WriteBio(const QString& path, const std::function<int(BIO*)>& write)
{
    // Encodes into memory first, so the file is opened only once the encoder has succeeded; data
    // points into the BIO's buffer, which lives until bio is freed when this function returns.
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    Check(write(bio.get()) > 0, "encode");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    QFile file(path);
    Check(file.open(QIODevice::WriteOnly | QIODevice::Truncate), "write file");
    file.write(data, size);
}

void WriteCert(const QString& base, X509* cert)
{
    WriteBio(base + ".crt", [cert](BIO* bio) { return PEM_write_bio_X509(bio, cert); });
    // Each certificate is written twice: PEM for the TLS side, and DER as .crt.der, which
    // pkcs11-tool stores on SoftHSM tokens.
    WriteBio(base + ".crt.der", [cert](BIO* bio) { return i2d_X509_bio(bio, cert); });
}

void WriteKey(const QString& base, EVP_PKEY* key)
{
    WriteBio(base + ".key",
             [key](BIO* bio) { return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr); });
    // PKCS#8 DER: the form pkcs11-tool writes as a private key object.
    WriteBio(base + ".key.der", [key](BIO* bio) { return i2d_PKCS8PrivateKeyInfo_bio(bio, key); });
}

// Client keys are RSA (as on real cards) and slow to make, so they are kept between test processes
// in the temporary folder; certificates are made fresh in every process. Written under a unique
// name and renamed, so concurrent test processes never read half a key.
KeyPtr ClientKey(int index)
{
    // A fixed folder name lets separate test processes share the cached keys.
    const QString folder = QDir::tempPath() + QStringLiteral("/tivra-test-keys-v1");
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/client-%1.pem").arg(index);
    // A cached file that fails to parse falls through to making a fresh key, which then replaces
    // it.
    if (FILE* file = fopen(QFile::encodeName(path).constData(), "r")) {
        KeyPtr key(PEM_read_PrivateKey(file, nullptr, nullptr, nullptr));
        fclose(file);
        if (key)
            return key;
    }
    KeyPtr key(EVP_RSA_gen(2048));
    Check(key != nullptr, "RSA key");
    // The process id makes the temporary name unique per process. The rename then replaces the
    // target in one step, so when two processes make the same index, the last rename wins.
    const QString temporary = path + QStringLiteral(".%1.tmp").arg(QCoreApplication::applicationPid());
    WriteBio(temporary, [&key](BIO* bio) {
        return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    ::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData());
    return key;
}

// Keys of the authorities and the servers: quick to make, made per process.
KeyPtr QuickKey()
{
    KeyPtr key(EVP_EC_gen("P-256"));
    Check(key != nullptr, "EC key");
    return key;
}

QString Subject(X509* cert)
{
    // X509_NAME_oneline gives the slash-separated form "/O=…/CN=…", cut short if it is longer than
    // the buffer.
    char buffer[512];
    X509_NAME_oneline(X509_get_subject_name(cert), buffer, sizeof buffer);
    return QString::fromUtf8(buffer);
}

// Owns the temporary folder together with the EmulatorPki that describes it, and the subjects of
// client certificates a to d in that order; QTemporaryDir removes the folder when the holder is
// destroyed.
struct PkiHolder
{
    QTemporaryDir dir;
    EmulatorPki pki;
    QString subjects[4];

    PkiHolder()
    {
        Check(dir.isValid(), "temporary folder");
        // The trailing slash lets the accessors append file names directly.
        pki.folder = dir.path() + "/";
        const QString f = pki.folder;
        const QString mainNames =
            QStringLiteral("DNS:%1,DNS:%2,DNS:%3,DNS:%4,DNS:%5,DNS:%6")
                .arg(AuthorityEmulator::kApiHost, AuthorityEmulator::kWsHost, AuthorityEmulator::kOAuthHost,
                     AuthorityEmulator::kToolsHost, AuthorityEmulator::kCallbackHost, AuthorityEmulator::kOtherHost);

        KeyPtr rootKey = QuickKey();
        CertPtr root = MakeCert(rootKey.get(), {"Tivra Test Root", -1, 3650, true, nullptr, {}}, nullptr, nullptr, 1);
        WriteCert(f + "root", root.get());
        pki.rootCaFile = f + "root.crt";

        // One key serves every server certificate.
        KeyPtr serverKey = QuickKey();
        WriteKey(f + "server", serverKey.get());
        // The main server certificate lists all six emulator hosts from mainNames, so one
        // certificate serves every listener that uses it.
        CertPtr server = MakeCert(serverKey.get(), {"Tivra Test Server", -1, 365, false, "serverAuth", mainNames},
                                  root.get(), rootKey.get(), 2);
        WriteCert(f + "server", server.get());
        // Same key and trusted root, but named only other.test, so a client that checks host names
        // must reject it.
        CertPtr wrongName = MakeCert(serverKey.get(), {"other.test", -1, 365, false, "serverAuth", "DNS:other.test"},
                                     root.get(), rootKey.get(), 3);
        WriteCert(f + "wrongname", wrongName.get());
        // Self-signed and outside the root, so a client that trusts only root.crt must reject it
        // even though the name matches.
        CertPtr selfSigned = MakeCert(serverKey.get(),
                                      {"Tivra Untrusted", -1, 365, false, "serverAuth",
                                       QStringLiteral("DNS:") + AuthorityEmulator::kUntrustedHost},
                                      nullptr, nullptr, 4);
        WriteCert(f + "untrusted", selfSigned.get());

        // Client certificates hang off their own CA, kept apart from the root that vouches for the
        // servers.
        KeyPtr clientCaKey = QuickKey();
        CertPtr clientCa =
            MakeCert(clientCaKey.get(), {"Tivra Test Client CA", -1, 3650, true, nullptr, {}}, nullptr, nullptr, 10);
        WriteCert(f + "client-ca", clientCa.get());
        pki.clientCaFile = f + "client-ca.crt";

        // C's window ended yesterday and D's opens in two days, so both are invalid now, while A
        // and B last 30 days.
        const CertProfile clients[4] = {
            {"Tivra Client A", -1, 30, false, "clientAuth", {}},
            {"Tivra Client B", -1, 30, false, "clientAuth", {}},
            {"Tivra Client C Expired", -60, -1, false, "clientAuth", {}},
            {"Tivra Client D Future", 2, 60, false, "clientAuth", {}},
        };
        for (int i = 0; i < 4; ++i) {
            KeyPtr key = ClientKey(i);
            // Serials 100 to 103 stay clear of the server serials 1 to 4 and of the client CA's
            // 10.
            CertPtr cert = MakeCert(key.get(), clients[i], clientCa.get(), clientCaKey.get(), 100 + i);
            // 'a' + i gives the letters a to d that Index and the accessors expect.
            const QString base = f + "client-" + QChar('a' + i);
            WriteCert(base, cert.get());
            WriteKey(base, key.get());
            subjects[i] = Subject(cert.get());
        }
    }
};

PkiHolder& Holder()
{
    // A function-local static is built once, on first use, and C++ makes that initialisation
    // thread-safe; later calls reuse the same files.
    static PkiHolder holder;
    return holder;
}

int Index(char which)
{
    // Letters outside 'a'..'d' throw; for example 'e' gives 4 and fails the range check.
    const int index = which - 'a';
    Check(index >= 0 && index < 4, "client certificate letter");
    return index;
}

} // namespace

const EmulatorPki& EmulatorPki::Get()
{
    return Holder().pki;
}

QString EmulatorPki::ClientCertFile(char which) const
{
    // The path builders do not check the letter; only ClientSubject validates it, through Index.
    return folder + "client-" + QChar(which) + ".crt";
}
QString EmulatorPki::ClientKeyFile(char which) const
{
    return folder + "client-" + QChar(which) + ".key";
}
QString EmulatorPki::ClientCertDer(char which) const
{
    return ClientCertFile(which) + ".der";
}
QString EmulatorPki::ClientKeyDer(char which) const
{
    return ClientKeyFile(which) + ".der";
}
QString EmulatorPki::ClientSubject(char which) const
{
    return Holder().subjects[Index(which)];
}
QString EmulatorPki::ClientCaDer() const
{
    return folder + "client-ca.crt.der";
}

namespace emulator_internal {
QString ServerCertFile(const QString& kind)
{
    // Get builds the PKI on first use, so the returned path names a file that already exists.
    return EmulatorPki::Get().folder + kind + ".crt";
}
QString ServerKeyFile()
{
    return EmulatorPki::Get().folder + "server.key";
}
} // namespace emulator_internal
