#include "update/updatebundle.h"

#include <memory>

#include <QFile>
#include <QRegularExpression>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "common/durablefile.h"

namespace {
constexpr qint64 kMaxKeyFile = 64 * 1024;
// Base64 of the longest signature accepted (RSA 8192 is 1368 characters).
constexpr qint64 kMaxSignatureLine = 4096;
constexpr qint64 kMaxHeaderLine = 128;
constexpr qint64 kChunk = 64 * 1024;

struct BioFree
{
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct MdCtxFree
{
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

QString KeyProblem(const QString& what, const QString& path)
{
    return QStringLiteral("cheia publica a actualizarilor %1: %2").arg(what, path);
}

// One line of at most `limit` bytes, without its line feed; false when it is longer or unended.
bool ReadLine(QFile& file, qint64 limit, QByteArray& line)
{
    line = file.readLine(limit + 2);
    if (!line.endsWith('\n') || line.size() > limit + 1)
        return false;
    line.chop(1);
    return true;
}

// "product=<letters or digits> version=<major>.<minor>".
bool ParseHeader(const QByteArray& line, QString& product, UpdateVersion& version)
{
    static const QRegularExpression pattern(
        QStringLiteral("^product=([0-9A-Za-z]{1,16}) version=([0-9]{1,6})\\.([0-9]{1,6})$"));
    const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(line));
    if (!match.hasMatch())
        return false;
    product = match.captured(1);
    version.major = match.captured(2).toInt();
    version.minor = match.captured(3).toInt();
    return true;
}

bool IsNewer(const UpdateVersion& offered, const UpdateVersion& running)
{
    return offered.major != running.major ? offered.major > running.major : offered.minor > running.minor;
}

// Verifies the signature over `signedHead` and the rest of the bundle, copying the rest to `out`.
// A copy that cannot be written ends it with the cause in `writeError` (not a verdict on the
// signature).
bool VerifyAndCopy(QFile& bundle, QFile& out, const QByteArray& signedHead, const QByteArray& signature, EVP_PKEY* key,
                   QString& writeError)
{
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1)
        return false;
    if (EVP_DigestVerifyUpdate(ctx.get(), signedHead.constData(), size_t(signedHead.size())) != 1)
        return false;
    while (!bundle.atEnd()) {
        const QByteArray chunk = bundle.read(kChunk);
        if (chunk.isEmpty())
            return false;
        if (EVP_DigestVerifyUpdate(ctx.get(), chunk.constData(), size_t(chunk.size())) != 1)
            return false;
        if (!WriteAllBytes(out, chunk, &writeError))
            return false;
    }
    return EVP_DigestVerifyFinal(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                                 size_t(signature.size())) == 1;
}
} // namespace

UpdateKey UpdateKey::Load(const QString& path)
{
    UpdateKey result;
    if (path.trimmed().isEmpty()) {
        result.m_problem = QStringLiteral("nu este configurata cheia publica a actualizarilor (update_public_key)");
        return result;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.m_problem = KeyProblem(QStringLiteral("nu poate fi citita"), path);
        return result;
    }
    const QByteArray pem = file.read(kMaxKeyFile);
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    EVP_PKEY* key = bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr;
    ERR_clear_error();
    if (!key) {
        result.m_problem = KeyProblem(QStringLiteral("nu este o cheie publica PEM"), path);
        return result;
    }
    const int type = EVP_PKEY_get_base_id(key);
    if (type != EVP_PKEY_RSA && type != EVP_PKEY_EC) {
        EVP_PKEY_free(key);
        result.m_problem = KeyProblem(QStringLiteral("nu este RSA sau EC"), path);
        return result;
    }
    result.m_key.reset(key, EVP_PKEY_free);
    return result;
}

BundleResult UnpackUpdateBundle(const QString& bundlePath, const QString& installerPath, const UpdateKey& key,
                                const QString& product, const UpdateVersion& running)
{
    BundleResult result;
    QFile::remove(installerPath);
    if (!key.IsUsable())
        return result;
    QFile bundle(bundlePath);
    if (!bundle.open(QIODevice::ReadOnly))
        return result;
    QByteArray magic;
    QByteArray header;
    QByteArray signatureLine;
    if (!ReadLine(bundle, qint64(sizeof kUpdateBundleMagic), magic) || magic + '\n' != kUpdateBundleMagic ||
        !ReadLine(bundle, kMaxHeaderLine, header) || !ReadLine(bundle, kMaxSignatureLine, signatureLine))
        return result;
    const auto signature = QByteArray::fromBase64Encoding(signatureLine, QByteArray::AbortOnBase64DecodingErrors);
    if (!signature || signature.decoded.isEmpty())
        return result;
    QString offeredProduct;
    UpdateVersion offered;
    if (!ParseHeader(header, offeredProduct, offered))
        return result;

    const QString partial = installerPath + QStringLiteral(".new");
    QFile::remove(partial);
    QFile out(partial);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
        result.verdict = BundleVerdict::NotWritten;
        result.problem = QStringLiteral("Fisierul %1 nu poate fi creat: %2").arg(partial, out.errorString());
        return result;
    }
    QString writeError;
    const bool verified =
        VerifyAndCopy(bundle, out, magic + '\n' + header + '\n', signature.decoded, key.Get(), writeError);
    ERR_clear_error();
    const bool written = writeError.isEmpty() && CloseFile(out, &writeError);
    out.close();
    if (!written) {
        QFile::remove(partial);
        result.verdict = BundleVerdict::NotWritten;
        result.problem = QStringLiteral("Fisierul %1 nu poate fi scris: %2").arg(partial, writeError);
        return result;
    }
    if (verified) {
        // Only a signed header is believed.
        result.product = offeredProduct;
        result.version = offered;
        result.verdict = offeredProduct != product    ? BundleVerdict::OtherProduct
                         : !IsNewer(offered, running) ? BundleVerdict::NotNewer
                                                      : BundleVerdict::Ready;
    }
    if (result.verdict == BundleVerdict::Ready && !QFile::rename(partial, installerPath)) {
        result.verdict = BundleVerdict::NotWritten;
        result.problem = QStringLiteral("Fisierul %1 nu poate fi redenumit.").arg(installerPath);
    }
    if (result.verdict != BundleVerdict::Ready)
        QFile::remove(partial);
    return result;
}
