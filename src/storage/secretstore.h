#pragma once

#include <QByteArray>
#include <QString>

#include "storage/dataset.h"

// Secrets at rest (token PINs, OAuth values): AES-256-GCM under a random per-installation key
// kept in a 0600 file in the user's configuration folder, never in the database.
// Stored layout: "enc1:" + base64(nonce[12] | ciphertext | tag[16]).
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

private:
    QByteArray Key() const;
    QString m_keyPath;
    mutable QByteArray m_key;
};
