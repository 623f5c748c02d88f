#pragma once

#include <memory>
#include <stdexcept>
#include <vector>

#include <QByteArray>
#include <QString>

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

// A failure of the PKCS#11 library or token; what() / Message() is the library's account of it.
class CertStorageError : public std::runtime_error
{
public:
    explicit CertStorageError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString Message() const { return QString::fromStdString(what()); }
};

// The window's certificate storage on a PKCS#11 token (libp11). Two ways to open it:
// OpenLibrary loads the library and reads the slot list without any login; OpenToken opens one
// token (chosen by serial number, never by slot position) read-only, logs in and reads its
// certificates. The certificates and keys stay valid until Close, so a TLS handshake may use
// them for as long as the storage is open.
class CertStorage
{
public:
    CertStorage();
    ~CertStorage();
    CertStorage(const CertStorage&) = delete;
    CertStorage& operator=(const CertStorage&) = delete;

    // Index of the chosen certificate; -1 when none is chosen. Callers set it.
    int Tag = -1;

    // Loads the library and lists its slots. Raises CertStorageError.
    void OpenLibrary(const QString& libraryPath);
    int SlotCount() const;
    // A slot counts as holding a token only when the token is present and initialised
    // (an uninitialised spare token must never be opened).
    bool SlotTokenPresent(int index) const;
    QString SlotTokenSerial(int index) const;
    QString SlotTokenLabel(int index) const;

    // Opens the token with that serial in the library (loading it when needed), read-only, logs
    // in with `pin` and reads the certificates. Raises CertStorageError; the storage is then closed.
    void OpenToken(const QString& libraryPath, const QString& serial, const QByteArray& pin);

    // Open: the library is loaded (with or without a login).
    bool Opened() const;
    bool LoggedIn() const;
    QString LibraryPath() const;
    // Releases keys, certificates, slots and the library.
    void Close();

    // The certificates of the open token, in the token's own order.
    int CertCount() const;
    // Validity as local "yyyy-MM-dd HH:mm:ss" ("" when unreadable).
    QString CertValidFrom(int index) const;
    QString CertValidTo(int index) const;
    QString CertSubject(int index) const;
    // Whether the token holds the private key of that certificate (same object id).
    bool CertHasKey(int index) const;
    X509* Certificate(int index) const;
    EVP_PKEY* PrivateKey(int index) const;

    // How often the library was loaded, the slots listed and a login made (tests count them).
    int LibraryLoads() const { return m_libraryLoads; }
    int Logins() const { return m_logins; }

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    int m_libraryLoads = 0;
    int m_logins = 0;
};
