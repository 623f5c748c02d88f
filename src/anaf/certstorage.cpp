#include "certstorage.h"

#include <libp11.h>
#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <QDateTime>
#include <QFileInfo>

namespace {

// The OpenSSL error queue, where libp11 reports, as one text (the queue is emptied).
QString TakeErrors(const QString& fallback)
{
    QStringList parts;
    while (const unsigned long code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        parts << QString::fromUtf8(buffer);
    }
    return parts.isEmpty() ? fallback : fallback + QStringLiteral(": ") + parts.join(QStringLiteral("; "));
}

QString TimeText(const ASN1_TIME* time)
{
    struct tm parts = {};
    if (!time || ASN1_TIME_to_tm(time, &parts) != 1)
        return {};
    const QDateTime utc(QDate(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday),
                        QTime(parts.tm_hour, parts.tm_min, parts.tm_sec), Qt::UTC);
    return utc.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

struct Entry
{
    X509* cert = nullptr;
    EVP_PKEY* key = nullptr;
    QString validFrom;
    QString validTo;
    QString subject;
};

void LoadStrings()
{
    static const bool loaded = [] {
        ERR_load_PKCS11_strings();
        return true;
    }();
    (void)loaded;
}

} // namespace

struct CertStorage::Impl
{
    PKCS11_CTX* ctx = nullptr;
    PKCS11_SLOT* slots = nullptr;
    unsigned int slotCount = 0;
    QString library;
    bool loggedIn = false;
    std::vector<Entry> entries;

    void Release()
    {
        // Keys and certificates first: a key refers to the module that is unloaded below.
        for (Entry& entry : entries) {
            EVP_PKEY_free(entry.key);
            X509_free(entry.cert);
        }
        entries.clear();
        if (ctx) {
            if (slots)
                PKCS11_release_all_slots(ctx, slots, slotCount);
            PKCS11_CTX_unload(ctx);
            PKCS11_CTX_free(ctx);
        }
        ctx = nullptr;
        slots = nullptr;
        slotCount = 0;
        library.clear();
        loggedIn = false;
    }

    const PKCS11_TOKEN* Token(int index) const
    {
        if (index < 0 || index >= int(slotCount))
            return nullptr;
        return slots[index].token;
    }
};

CertStorage::CertStorage() : m_impl(std::make_unique<Impl>()) {}

CertStorage::~CertStorage()
{
    m_impl->Release();
}

void CertStorage::OpenLibrary(const QString& libraryPath)
{
    Close();
    // The error texts of libp11, which (with OpenSSL) is opened here, on first use, and not when
    // the window that owns the storage is made.
    LoadStrings();
    ERR_clear_error();
    if (!QFileInfo(libraryPath).isFile())
        throw CertStorageError(QStringLiteral("Fisierul nu exista"));
    m_impl->ctx = PKCS11_CTX_new();
    if (!m_impl->ctx)
        throw CertStorageError(TakeErrors(QStringLiteral("PKCS11_CTX_new")));
    ++m_libraryLoads;
    if (PKCS11_CTX_load(m_impl->ctx, QFile::encodeName(libraryPath).constData()) != 0) {
        const QString message = TakeErrors(QStringLiteral("Biblioteca nu este un modul PKCS #11"));
        PKCS11_CTX_free(m_impl->ctx);
        m_impl->ctx = nullptr;
        throw CertStorageError(message);
    }
    m_impl->library = libraryPath;
    if (PKCS11_enumerate_slots(m_impl->ctx, &m_impl->slots, &m_impl->slotCount) != 0) {
        const QString message = TakeErrors(QStringLiteral("Citirea sloturilor a esuat"));
        m_impl->slots = nullptr;
        m_impl->slotCount = 0;
        Close();
        throw CertStorageError(message);
    }
}

int CertStorage::SlotCount() const
{
    return int(m_impl->slotCount);
}

bool CertStorage::SlotTokenPresent(int index) const
{
    const PKCS11_TOKEN* token = m_impl->Token(index);
    return token && token->initialized;
}

QString CertStorage::SlotTokenSerial(int index) const
{
    const PKCS11_TOKEN* token = m_impl->Token(index);
    return token && token->serialnr ? QString::fromUtf8(token->serialnr).trimmed() : QString();
}

QString CertStorage::SlotTokenLabel(int index) const
{
    const PKCS11_TOKEN* token = m_impl->Token(index);
    return token && token->label ? QString::fromUtf8(token->label).trimmed() : QString();
}

void CertStorage::OpenToken(const QString& libraryPath, const QString& serial, const QByteArray& pin)
{
    try {
        if (!m_impl->ctx || m_impl->library != libraryPath || m_impl->loggedIn)
            OpenLibrary(libraryPath);
        PKCS11_SLOT* slot = nullptr;
        for (unsigned int i = 0; i < m_impl->slotCount; ++i) {
            if (SlotTokenPresent(int(i)) && SlotTokenSerial(int(i)) == serial)
                slot = &m_impl->slots[i];
        }
        if (!slot)
            throw CertStorageError(QStringLiteral("Tokenul %1 nu mai este prezent").arg(serial));
        ERR_clear_error();
        if (PKCS11_open_session(slot, 0) != 0)
            throw CertStorageError(TakeErrors(QStringLiteral("Deschiderea sesiunii a esuat")));
        ++m_logins;
        if (PKCS11_login(slot, 0, pin.constData()) != 0)
            throw CertStorageError(TakeErrors(QStringLiteral("Autentificarea pe token a esuat")));
        m_impl->loggedIn = true;
        PKCS11_CERT* certs = nullptr;
        unsigned int count = 0;
        if (PKCS11_enumerate_certs(slot->token, &certs, &count) != 0)
            throw CertStorageError(TakeErrors(QStringLiteral("Citirea certificatelor a esuat")));
        for (unsigned int i = 0; i < count; ++i) {
            Entry entry;
            if (certs[i].x509) {
                entry.cert = certs[i].x509;
                X509_up_ref(entry.cert);
                entry.validFrom = TimeText(X509_get0_notBefore(entry.cert));
                entry.validTo = TimeText(X509_get0_notAfter(entry.cert));
                char buffer[512];
                X509_NAME_oneline(X509_get_subject_name(entry.cert), buffer, sizeof buffer);
                entry.subject = QString::fromUtf8(buffer);
            }
            if (PKCS11_KEY* key = PKCS11_find_key(&certs[i]))
                entry.key = PKCS11_get_private_key(key);
            m_impl->entries.push_back(entry);
        }
        ERR_clear_error();
    } catch (...) {
        Close();
        throw;
    }
}

bool CertStorage::Opened() const
{
    return m_impl->ctx != nullptr;
}

bool CertStorage::LoggedIn() const
{
    return m_impl->loggedIn;
}

QString CertStorage::LibraryPath() const
{
    return m_impl->library;
}

void CertStorage::Close()
{
    m_impl->Release();
}

int CertStorage::CertCount() const
{
    return int(m_impl->entries.size());
}

QString CertStorage::CertValidFrom(int index) const
{
    return index >= 0 && index < CertCount() ? m_impl->entries[index].validFrom : QString();
}

QString CertStorage::CertValidTo(int index) const
{
    return index >= 0 && index < CertCount() ? m_impl->entries[index].validTo : QString();
}

QString CertStorage::CertSubject(int index) const
{
    return index >= 0 && index < CertCount() ? m_impl->entries[index].subject : QString();
}

bool CertStorage::CertHasKey(int index) const
{
    return index >= 0 && index < CertCount() && m_impl->entries[index].key != nullptr;
}

X509* CertStorage::Certificate(int index) const
{
    return index >= 0 && index < CertCount() ? m_impl->entries[index].cert : nullptr;
}

EVP_PKEY* CertStorage::PrivateKey(int index) const
{
    return index >= 0 && index < CertCount() ? m_impl->entries[index].key : nullptr;
}
