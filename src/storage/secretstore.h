#pragma once

#include <QByteArray>
#include <QString>

#include "storage/dataset.h"

// Secrets at rest (token PINs, OAuth values): AES-256-GCM under a random per-installation key
// kept in a 0600 file in the user's configuration folder, never in the database.
// Stored layout: "enc1:" + base64(nonce[12] | ciphertext | tag[16]).
// A key file that another account owns, that others may read or write, that is no regular file
// (a link, say) or that is damaged is refused: nothing is decrypted with it, nothing encrypted,
// and it is never replaced.
class SecretStore : public FieldCipher
{
public:
    // The key file is chosen from the data root, so two installations never share a key.
    explicit SecretStore(const QString& dataRoot);

    QString Encrypt(const QString& plain) const override;
    // The plain text; an empty text when the value cannot be decrypted (wrong key, damage).
    QString Decrypt(const QString& stored) const override;
    bool IsEncrypted(const QString& stored) const;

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
    QByteArray Key() const;
    KeyFile ReadKeyFile(QByteArray& key) const;
    KeyFile Refuse(const QString& reason) const;
    QString m_keyPath;
    mutable QByteArray m_key;
    mutable QString m_problem;
};
