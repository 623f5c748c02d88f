#pragma once

#include <memory>

#include <QString>

typedef struct evp_pkey_st EVP_PKEY;

// The key that signs update bundles: a PEM public key (RSA or EC) kept with the installation.
// Nothing downloaded is run without it.
class UpdateKey
{
public:
    static UpdateKey Load(const QString& path);

    bool IsUsable() const { return m_key != nullptr; }
    // Why the key cannot be used, for the user; empty when it can.
    QString Problem() const { return m_problem; }
    EVP_PKEY* Get() const { return m_key.get(); }

private:
    std::shared_ptr<EVP_PKEY> m_key;
    QString m_problem;
};

// An update bundle is the line "TIVRA-UPDATE 1", a line with the base64 signature of the
// installer (SHA-256, made with the private half of the installation's key), then the
// installer's bytes. When the signature holds, the installer is written to `installerPath`
// (owner-only and executable) under a temporary name that is renamed once complete. Otherwise
// nothing is left at `installerPath` and the result is false.
bool UnpackUpdateBundle(const QString& bundlePath, const QString& installerPath, const UpdateKey& key);

inline constexpr char kUpdateBundleMagic[] = "TIVRA-UPDATE 1\n";
