// Signed update bundles: what the installation's key accepts, and why a key cannot be used.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "emulator/updateserver.h"
#include "support/testenv.h"
#include "update/updatebundle.h"

namespace {
const QByteArray kInstaller = "#!/bin/sh\necho instalat\n";
} // namespace

TEST(UpdateBundle, OnlyAnUntouchedBundleSignedByTheKeyUnpacks)
{
    const UpdateSigner ec;
    const UpdateSigner rsa(QStringLiteral("rsa"));
    ASSERT_TRUE(ec.Ok() && rsa.Ok());
    const UpdateKey ecKey = UpdateKey::Load(ec.PublicKeyPath());
    const UpdateKey rsaKey = UpdateKey::Load(rsa.PublicKeyPath());
    ASSERT_TRUE(ecKey.IsUsable()) << qPrintable(ecKey.Problem());
    ASSERT_TRUE(rsaKey.IsUsable()) << qPrintable(rsaKey.Problem());

    const QByteArray good = ec.Bundle(kInstaller);
    const int body = good.indexOf(kInstaller);
    QByteArray tampered = good;
    tampered[body + 3] = 'X';
    const QByteArray signatureLine = good.mid(15, body - 15);
    struct Case
    {
        const char* name;
        QByteArray bundle;
        const UpdateKey* key;
        bool unpacks;
    };
    const Case cases[] = {
        {"EC", good, &ecKey, true},
        {"RSA", rsa.Bundle(kInstaller), &rsaKey, true},
        {"another key", good, &rsaKey, false},
        {"a changed byte", tampered, &ecKey, false},
        {"a byte added", good + "\n", &ecKey, false},
        {"another first line", "TIVRA-UPDATE 2\n" + good.mid(15), &ecKey, false},
        {"signature line not base64", "TIVRA-UPDATE 1\n*" + good.mid(16), &ecKey, false},
        {"signature line too long", "TIVRA-UPDATE 1\n" + QByteArray(5000, 'A') + signatureLine + kInstaller, &ecKey,
         false},
        {"no signature line end", "TIVRA-UPDATE 1\n" + signatureLine.trimmed(), &ecKey, false},
        {"unusable key", good, nullptr, false},
    };
    const UpdateKey none = UpdateKey::Load(QString());
    QTemporaryDir dir;
    const QString bundlePath = dir.filePath("bundle");
    const QString installer = dir.filePath("setup");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHome::WriteFile(bundlePath, c.bundle);
        // A file left from before never survives a failed check.
        TestHome::WriteFile(installer, "old");
        EXPECT_EQ(UnpackUpdateBundle(bundlePath, installer, c.key ? *c.key : none), c.unpacks);
        EXPECT_EQ(QFile::exists(installer), c.unpacks);
        if (c.unpacks) {
            EXPECT_EQ(TestHome::ReadFile(installer), kInstaller);
        }
        EXPECT_FALSE(QFile::exists(installer + ".new"));
    }
}

TEST(UpdateKey, SaysWhyItCannotBeUsed)
{
    QTemporaryDir dir;
    const UpdateSigner ec;
    ASSERT_TRUE(ec.Ok());
    const QString garbage = dir.filePath("garbage.pem");
    TestHome::WriteFile(garbage, "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n");
    const QString edKey = dir.filePath("ed.key");
    const QString edPub = dir.filePath("ed.pub");
    ASSERT_EQ(QProcess::execute("openssl", {"genpkey", "-algorithm", "ed25519", "-out", edKey}), 0);
    ASSERT_EQ(QProcess::execute("openssl", {"pkey", "-in", edKey, "-pubout", "-out", edPub}), 0);
    struct Case
    {
        QString path;
        const char* problem;
    };
    const Case cases[] = {
        {"", "nu este configurata cheia publica a actualizarilor (update_public_key)"},
        {dir.filePath("missing.pem"), "nu poate fi citita"},
        {garbage, "nu este o cheie publica PEM"},
        {ec.PrivateKeyPath(), "nu este o cheie publica PEM"},
        {edPub, "nu este RSA sau EC"},
    };
    for (const Case& c : cases) {
        const UpdateKey key = UpdateKey::Load(c.path);
        EXPECT_FALSE(key.IsUsable()) << qPrintable(c.path);
        EXPECT_TRUE(key.Problem().contains(QLatin1String(c.problem))) << qPrintable(key.Problem());
    }
}
