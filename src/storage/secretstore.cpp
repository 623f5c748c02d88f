#include "storage/secretstore.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "common/define.h"

namespace {
constexpr int kKeySize = 32;
constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;
const QString kPrefix = QStringLiteral("enc1:");

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// AES-256-GCM under `key` and `nonce`, sealing (`encrypt`) or opening, with `input` passed through
// into the start of `out` (which must hold it) and `len` the bytes written. The context is kept
// for the final step and the tag; null when a step failed.
CipherCtx StartGcm(bool encrypt, const QByteArray& key, const QByteArray& nonce, const QByteArray& input,
                   QByteArray& out, int& len)
{
    const auto init = encrypt ? &EVP_EncryptInit_ex : &EVP_DecryptInit_ex;
    const auto update = encrypt ? &EVP_EncryptUpdate : &EVP_DecryptUpdate;
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx || init(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
        init(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
             reinterpret_cast<const unsigned char*>(nonce.constData())) != 1 ||
        update(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len,
               reinterpret_cast<const unsigned char*>(input.constData()), int(input.size())) != 1)
        return CipherCtx(nullptr, &EVP_CIPHER_CTX_free);
    return ctx;
}
} // namespace

SecretStore::SecretStore(const QString& dataRoot)
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const auto keyFor = [&base](const QString& root) {
        const QByteArray id = QCryptographicHash::hash(root.toUtf8(), QCryptographicHash::Sha256).toHex().left(24);
        return base + QStringLiteral("/tivra/keys/") + QString::fromLatin1(id) + QStringLiteral(".key");
    };
    const QString written = QDir(dataRoot).absolutePath();
    const QString real = QFileInfo(written).canonicalFilePath();
    m_keyPath = keyFor(real.isEmpty() ? written : real);
    const QString legacy = keyFor(written);
    if (legacy != m_keyPath)
        m_legacyKeyPath = legacy;
}

QString SecretStore::KeyFileProblem() const
{
    QByteArray key;
    switch (ReadKeyFile(m_keyPath, key)) {
    case KeyFile::Refused:
        return m_problem;
    case KeyFile::Read:
        return QString();
    case KeyFile::Missing:
        break;
    }
    return ReadLegacyKeyFile(key) == KeyFile::Refused ? m_problem : QString();
}

SecretStore::KeyFile SecretStore::ReadLegacyKeyFile(QByteArray& key) const
{
    key.clear();
    return m_legacyKeyPath.isEmpty() ? KeyFile::Missing : ReadKeyFile(m_legacyKeyPath, key);
}

SecretStore::KeyFile SecretStore::ReadKeyFile(const QString& path, QByteArray& key) const
{
    key.clear();
    // Never through a link: the file itself is what is checked.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT
                   ? KeyFile::Missing
                   : Refuse(path,
                            QStringLiteral("nu poate fi citit (%1)").arg(QString::fromLocal8Bit(std::strerror(errno))));
    struct stat info = {};
    QString reason;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        reason = QStringLiteral("nu este un fisier obisnuit");
    else if (info.st_uid != ::geteuid())
        reason = QStringLiteral("apartine altui utilizator (uid %1)").arg(qulonglong(info.st_uid));
    else if (info.st_mode & (S_IRWXG | S_IRWXO))
        reason = QStringLiteral("poate fi citit sau scris si de alti utilizatori (drepturi %1)")
                     .arg(info.st_mode & 0777, 3, 8, QLatin1Char('0'));
    if (!reason.isEmpty()) {
        ::close(fd);
        return Refuse(path, reason);
    }
    // One byte more than a key: a longer file is no key either.
    key.resize(kKeySize + 1);
    qsizetype total = 0;
    while (total < key.size()) {
        const ssize_t read = ::read(fd, key.data() + total, size_t(key.size() - total));
        if (read < 0 && errno == EINTR)
            continue;
        if (read <= 0)
            break;
        total += read;
    }
    ::close(fd);
    // A damaged key file is never replaced: that would lose every secret.
    if (total != kKeySize) {
        key.clear();
        return Refuse(path, QStringLiteral("este deteriorat"));
    }
    key.resize(kKeySize);
    m_problem.clear();
    return KeyFile::Read;
}

SecretStore::KeyFile SecretStore::Refuse(const QString& path, const QString& reason) const
{
    m_problem = QStringLiteral("Fisierul cheii datelor criptate %1 %2. Datele criptate (PIN, token OAUTH2) nu sunt "
                               "citite si nu se pot salva pana nu este corectat (proprietarul dumneavoastra, "
                               "drepturi 600).")
                    .arg(QDir::toNativeSeparators(path), reason);
    return KeyFile::Refused;
}

QByteArray SecretStore::Key(bool create) const
{
    if (!m_key.isEmpty())
        return m_key;
    QByteArray key;
    switch (ReadKeyFile(m_keyPath, key)) {
    case KeyFile::Read:
        m_key = key;
        return m_key;
    case KeyFile::Refused:
        return QByteArray();
    case KeyFile::Missing:
        break;
    }
    // An older version named the key after the root's path as written: that key is this root's,
    // and from now on also under the real path's name (a second name for the same file).
    switch (ReadLegacyKeyFile(key)) {
    case KeyFile::Read: {
        QByteArray adopted;
        if (::link(QFile::encodeName(m_legacyKeyPath).constData(), QFile::encodeName(m_keyPath).constData()) != 0 &&
            errno == EEXIST && ReadKeyFile(m_keyPath, adopted) == KeyFile::Read)
            key = adopted; // another start named one meanwhile: that one is the key
        m_key = key;
        return m_key;
    }
    case KeyFile::Refused:
        return QByteArray();
    case KeyFile::Missing:
        break;
    }
    if (!create)
        return QByteArray();
    // A new key: its folders and the file are made for their owner alone from the start (the
    // modes given at creation, which the umask can only narrow), the file never over another.
    const QString folder = QFileInfo(m_keyPath).absolutePath();
    QDir().mkpath(QFileInfo(folder).absolutePath());
    MakeOwnerOnlyFolder(folder);
    key.resize(kKeySize);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), kKeySize) != 1)
        return QByteArray();
    const int fd =
        ::open(QFile::encodeName(m_keyPath).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        // Another start made it meanwhile: that one is the key.
        if (errno == EEXIST && ReadKeyFile(m_keyPath, key) == KeyFile::Read) {
            m_key = key;
            return m_key;
        }
        return QByteArray();
    }
    const bool written = ::write(fd, key.constData(), kKeySize) == kKeySize && ::fsync(fd) == 0;
    if (::close(fd) != 0 || !written) {
        ::unlink(QFile::encodeName(m_keyPath).constData());
        return QByteArray();
    }
    m_key = key;
    return m_key;
}

bool SecretStore::IsEncrypted(const QString& stored) const
{
    return stored.startsWith(kPrefix);
}

QString SecretStore::Encrypt(const QString& plain) const
{
    // Stored as it is: a value never set must not read as one lost once the key has changed.
    if (plain.isEmpty())
        return QString();
    const QByteArray key = Key(true);
    if (key.isEmpty()) {
        if (!m_problem.isEmpty())
            throw std::runtime_error(m_problem.toStdString());
        throw std::runtime_error("the key of the encrypted values cannot be read or created");
    }
    const QByteArray input = plain.toUtf8();
    QByteArray nonce(kNonceSize, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), kNonceSize);
    QByteArray out(input.size() + kTagSize, '\0');
    int len = 0;
    const CipherCtx ctx = StartGcm(true, key, nonce, input, out, len);
    if (!ctx)
        throw std::runtime_error("encryption failed");
    int total = len;
    if (EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + total, &len) != 1)
        throw std::runtime_error("encryption failed");
    total += len;
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, out.data() + total) != 1)
        throw std::runtime_error("encryption failed");
    out.resize(total + kTagSize);
    return kPrefix + QString::fromLatin1((nonce + out).toBase64());
}

QString SecretStore::Decrypt(const QString& stored) const
{
    const std::optional<QByteArray> plain = Open(stored);
    return plain ? QString::fromUtf8(*plain) : QString();
}

bool SecretStore::IsSealedElsewhere(const QString& stored) const
{
    return IsEncrypted(stored) && !IsSealedEmpty(stored) && KeyFileProblem().isEmpty() && !Open(stored);
}

bool SecretStore::IsSealedEmpty(const QString& stored) const
{
    return IsEncrypted(stored) &&
           QByteArray::fromBase64(stored.mid(kPrefix.size()).toLatin1()).size() == kNonceSize + kTagSize;
}

std::optional<QByteArray> SecretStore::Open(const QString& stored) const
{
    if (stored.isEmpty() || !IsEncrypted(stored))
        return std::nullopt;
    const QByteArray raw = QByteArray::fromBase64(stored.mid(kPrefix.size()).toLatin1());
    if (raw.size() < kNonceSize + kTagSize)
        return std::nullopt;
    // Reading makes no key: a value that no key opens must not leave a new one behind.
    const QByteArray key = Key(false);
    if (key.isEmpty())
        return std::nullopt;
    const QByteArray nonce = raw.left(kNonceSize);
    const QByteArray tag = raw.right(kTagSize);
    const QByteArray body = raw.mid(kNonceSize, raw.size() - kNonceSize - kTagSize);
    QByteArray out(body.size() + 16, '\0');
    int len = 0;
    const CipherCtx ctx = StartGcm(false, key, nonce, body, out, len);
    if (!ctx)
        return std::nullopt;
    int total = len;
    QByteArray tagCopy = tag;
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tagCopy.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + total, &len) != 1)
        return std::nullopt;
    total += len;
    out.resize(total);
    return out;
}
