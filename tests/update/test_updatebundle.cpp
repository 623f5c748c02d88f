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
// The installer every bundle carries; the test finds the body by the first occurrence of these
// bytes, so the header and signature lines must never contain them.
const QByteArray kInstaller = "#!/bin/sh\necho instalat\n";
} // namespace

// Only an untouched bundle signed by the installation's key, for this product and newer than the
// running version, unpacks. The product and the version are signed with the installer, so that an
// older build cannot be offered again, neither as it was nor with its header changed.
TEST(UpdateBundle, OnlyASignedNewerBundleOfThisProductUnpacks)
{
    const UpdateSigner ec;
    // One signer made with its defaults and one asked for "rsa", so that both key types are shown
    // to unpack their own bundles.
    const UpdateSigner rsa(QStringLiteral("rsa"));
    ASSERT_TRUE(ec.Ok() && rsa.Ok());
    const UpdateKey ecKey = UpdateKey::Load(ec.PublicKeyPath());
    const UpdateKey rsaKey = UpdateKey::Load(rsa.PublicKeyPath());
    ASSERT_TRUE(ecKey.IsUsable()) << qPrintable(ecKey.Problem());
    ASSERT_TRUE(rsaKey.IsUsable()) << qPrintable(rsaKey.Problem());
    // Bundles must be strictly newer than 2.15: 2.16 and 3.0 unpack, while 2.15, 2.14 and 1.99 end
    // as NotNewer.
    const UpdateVersion running{2, 15};

    const QByteArray good = ec.Bundle(kInstaller, "2.16");
    ASSERT_TRUE(good.startsWith("TIVRA-UPDATE 2\nproduct=51 version=2.16\n"));
    const int body = good.indexOf(kInstaller);
    // "TIVRA-UPDATE 2\n" is 15 bytes, so the search from index 15 finds the newline that ends the
    // product line, and the signature line starts one byte after it.
    const int signatureAt = good.indexOf('\n', 15) + 1;
    QByteArray tampered = good;
    // Index body+3 is the fourth installer byte, after the signature line, so only the signature
    // check can notice the change.
    tampered[body + 3] = 'X';
    // Runs up to the body, so it keeps its own newline; the "no signature line end" case trims
    // that newline away.
    const QByteArray signatureLine = good.mid(signatureAt, body - signatureAt);
    const QByteArray older = ec.Bundle(kInstaller, "2.14");
    QByteArray olderRaised = older;
    // Only the header text changes, but the version is signed, so this case must be refused as
    // BadSignature rather than pass as newer.
    olderRaised.replace("version=2.14", "version=2.99");
    // The earlier format signed the installer alone.
    const QByteArray earlierFormat = "TIVRA-UPDATE 1\n" + ec.Sign(kInstaller) + "\n" + kInstaller;
    struct Case
    {
        const char* name;
        QByteArray bundle;
        const UpdateKey* key;
        BundleVerdict verdict;
    };
    const Case cases[] = {
        {"EC", good, &ecKey, BundleVerdict::Ready},
        {"RSA", rsa.Bundle(kInstaller, "3.0"), &rsaKey, BundleVerdict::Ready},
        {"another key", good, &rsaKey, BundleVerdict::BadSignature},
        {"a changed byte", tampered, &ecKey, BundleVerdict::BadSignature},
        {"a byte added", good + "\n", &ecKey, BundleVerdict::BadSignature},
        {"an older version", older, &ecKey, BundleVerdict::NotNewer},
        {"the same version", ec.Bundle(kInstaller, "2.15"), &ecKey, BundleVerdict::NotNewer},
        {"an older major version", ec.Bundle(kInstaller, "1.99"), &ecKey, BundleVerdict::NotNewer},
        {"an older version made to look newer", olderRaised, &ecKey, BundleVerdict::BadSignature},
        {"another product", ec.Bundle(kInstaller, "2.16", "52"), &ecKey, BundleVerdict::OtherProduct},
        {"the earlier format", earlierFormat, &ecKey, BundleVerdict::BadSignature},
        {"no product line", "TIVRA-UPDATE 2\n" + good.mid(signatureAt), &ecKey, BundleVerdict::BadSignature},
        {"signature line not base64", good.left(signatureAt) + "*" + good.mid(signatureAt + 1), &ecKey,
         BundleVerdict::BadSignature},
        {"signature line too long", good.left(signatureAt) + QByteArray(5000, 'A') + signatureLine + kInstaller, &ecKey,
         BundleVerdict::BadSignature},
        {"no signature line end", good.left(signatureAt) + signatureLine.trimmed(), &ecKey,
         BundleVerdict::BadSignature},
        {"unusable key", good, nullptr, BundleVerdict::BadSignature},
    };
    // Passed when a case has no key: loaded from an empty path, it is unusable, as the second test
    // checks.
    const UpdateKey none = UpdateKey::Load(QString());
    QTemporaryDir dir;
    const QString bundlePath = dir.filePath("bundle");
    const QString installer = dir.filePath("setup");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bundle.isEmpty());
        TestHome::WriteFile(bundlePath, c.bundle);
        // A file left from before never survives a failed check.
        TestHome::WriteFile(installer, "old");
        // The same two paths are reused by every case, so each check also proves that the previous
        // case's file does not leak into this one.
        const BundleResult result = UnpackUpdateBundle(bundlePath, installer, c.key ? *c.key : none, "51", running);
        EXPECT_EQ(result.verdict, c.verdict);
        const bool unpacks = c.verdict == BundleVerdict::Ready;
        // On any verdict but Ready, the "old" file written just before must be gone, not left in
        // place.
        EXPECT_EQ(QFile::exists(installer), unpacks);
        if (unpacks) {
            EXPECT_EQ(TestHome::ReadFile(installer), kInstaller);
        }
        // Whatever the verdict, no intermediate ".new" file may remain next to the installer.
        EXPECT_FALSE(QFile::exists(installer + ".new"));
    }
    // What a refusal reports: the signed product and version.
    TestHome::WriteFile(bundlePath, older);
    // Even a refusal reports what the signed header says, here product 51 and version 2.14.
    const BundleResult refused = UnpackUpdateBundle(bundlePath, installer, ecKey, "51", running);
    EXPECT_EQ(refused.product, "51");
    EXPECT_EQ(refused.version.major, 2);
    EXPECT_EQ(refused.version.minor, 14);
}

TEST(UpdateKey, SaysWhyItCannotBeUsed)
{
    QTemporaryDir dir;
    const UpdateSigner ec;
    ASSERT_TRUE(ec.Ok());
    const QString garbage = dir.filePath("garbage.pem");
    // A PEM frame whose body is far too short to hold a key, so the armour alone must not be
    // accepted.
    TestHome::WriteFile(garbage, "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n");
    const QString edKey = dir.filePath("ed.key");
    const QString edPub = dir.filePath("ed.pub");
    // Needs openssl on the PATH; a non-zero exit stops the test before any case runs.
    ASSERT_EQ(QProcess::execute("openssl", {"genpkey", "-algorithm", "ed25519", "-out", edKey}), 0);
    ASSERT_EQ(QProcess::execute("openssl", {"pkey", "-in", edKey, "-pubout", "-out", edPub}), 0);
    struct Case
    {
        QString path;
        const char* problem;
    };
    // Empty path, unreadable file, bad PEM, a private key instead of a public one, and an Ed25519
    // key that is neither RSA nor EC.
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
        // Matched as a substring, since the message may also name the file.
        EXPECT_TRUE(key.Problem().contains(QLatin1String(c.problem))) << qPrintable(key.Problem());
    }
}
