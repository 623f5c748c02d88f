#pragma once

#include <optional>

#include <QByteArray>
#include <QString>

#include "storage/dataset.h"

// Secrets at rest (token PINs, OAuth values): AES-256-GCM under a random per-installation key
// kept in a 0600 file in the user's configuration folder, never in the database.
// Stored layout: "enc1:" + base64(nonce[12] | ciphertext | tag[16]). An empty value has nothing to
// hide and is stored empty; earlier versions sealed it too, and such a value holds no ciphertext
// (GCM's ciphertext is as long as the plain text).
// A key file that another account owns, that others may read or write, that is no regular file
// (a link, say) or that is damaged is refused: nothing is decrypted with it, nothing encrypted,
// and it is never replaced. No key file is ever written over: a new key is made only where there
// is none, and only to encrypt.
class SecretStore : public FieldCipher
{
public:
    // The key file is chosen from the data root's real path (links resolved), so that two
    // installations never share a key and one root reached by two paths has one. A key chosen by
    // the path as written (older versions) serves the real path too.
    explicit SecretStore(const QString& dataRoot);

    QString Encrypt(const QString& plain) const override;
    // The plain text; an empty text when the value cannot be decrypted (wrong key, damage).
    QString Decrypt(const QString& stored) const override;
    bool IsEncrypted(const QString& stored) const;
    // Whether an encrypted value cannot be opened with this installation's key, which is usable
    // or missing: it was sealed under another key (the data root moved, the key file replaced or
    // lost) or damaged, and must be entered again. False for a sealed empty value, which loses
    // nothing, and while the key file is refused (KeyFileProblem says why).
    bool IsSealedElsewhere(const QString& stored) const;

    QString KeyFilePath() const { return m_keyPath; }
    // Why the existing key file is refused (a message for the user); "" when it is usable or
    // there is none yet.
    QString KeyFileProblem() const;

private:
    enum class KeyFile
    {
        Read,
        Missing,
        Refused, // m_problem says why
    };
    // The key; made when there is none and `create` holds. Empty when there is none to be had.
    QByteArray Key(bool create) const;
    KeyFile ReadKeyFile(const QString& path, QByteArray& key) const;
    KeyFile Refuse(const QString& path, const QString& reason) const;
    // The key file of an older version's choice (the path as written); empty when it is this one.
    KeyFile ReadLegacyKeyFile(QByteArray& key) const;
    std::optional<QByteArray> Open(const QString& stored) const;
    // An empty value, as earlier versions sealed it.
    bool IsSealedEmpty(const QString& stored) const;
    QString m_keyPath;
    QString m_legacyKeyPath;
    mutable QByteArray m_key;
    mutable QString m_problem;
};
