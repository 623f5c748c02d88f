#pragma once

#include <memory>

#include <QString>

#include "update/updatecheck.h"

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

// An update bundle is three lines and the installer's bytes:
//   TIVRA-UPDATE 2
//   product=<product> version=<major>.<minor>
//   <base64 signature (SHA-256, the private half of the installation's key) of the first two
//    lines, line feeds included, followed by the installer's bytes>
// The signature binds the product and the version to the installer, so that a bundle of an older
// build cannot be offered again as an update.
inline constexpr char kUpdateBundleMagic[] = "TIVRA-UPDATE 2\n";

enum class BundleVerdict
{
    Ready,        // the installer is at `installerPath`
    BadSignature, // not a bundle, or not signed by the installation's key
    OtherProduct, // signed, but for another product
    NotNewer,     // signed, but not newer than the running program
    NotWritten,   // the installer could not be written (`problem`); nothing said of the signature
};

struct BundleResult
{
    BundleVerdict verdict = BundleVerdict::BadSignature;
    // What the signed header says (once the signature holds).
    QString product;
    UpdateVersion version;
    QString problem; // NotWritten: what failed and why
};

// When the signature holds, the product is `product` and the version is newer than `running`, the
// installer is written to `installerPath` (owner-only and executable) under a temporary name
// that is renamed once complete. Otherwise nothing is left at `installerPath`.
BundleResult UnpackUpdateBundle(const QString& bundlePath, const QString& installerPath, const UpdateKey& key,
                                const QString& product, const UpdateVersion& running);
