// Configuration store, encrypted values and the log writer.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "storage/config.h"
#include "storage/configkeys.h"
#include "storage/log.h"
#include "storage/tdm.h"
#include "support/recordingshell.h"
#include "support/testenv.h"

namespace {
struct Fixture
{
    TestHome home;
    RecordingShell shell;
    Tdm dm{{}, shell, home.Root()};

    int Rows(const QString& name)
    {
        return dm.db.Scalar("select count(*) from configurari where nume=:n", {{"n", name}}).toInt();
    }
};
} // namespace

TEST(Config, MissingKeyStoresTheFirstReadersDefault)
{
    Fixture f;
    EXPECT_EQ(GetConfigValue(f.dm, "eFzile", "1"), "1");
    EXPECT_EQ(GetConfigValue(f.dm, "eFzile", "60"), "1");
    EXPECT_EQ(f.Rows("eFzile"), 1);
    // Names are compared exactly.
    EXPECT_EQ(GetConfigValue(f.dm, "EFZILE", "7"), "7");
}

TEST(Config, ValuesRoundTripUnchangedAndWritesReplace)
{
    Fixture f;
    const QString path = R"(C:\Facturi\O'Brien's "folder"\ )";
    SetConfigValue(f.dm, "eFPath", path);
    EXPECT_EQ(GetConfigValue(f.dm, "eFPath", ""), path);
    SetConfigValue(f.dm, "eFPath", "second");
    EXPECT_EQ(GetConfigValue(f.dm, "eFPath", ""), "second");
    EXPECT_EQ(f.Rows("eFPath"), 1);
}

TEST(Config, YesNoReading)
{
    const struct
    {
        const char* text;
        int expected; // 1 yes, 0 no, -1 conversion error
    } cases[] = {{"True", 1}, {"true", 1}, {"FALSE", 0}, {"False", 0}, {"1", 1}, {"0", 0},
                 {"0.0", 0},  {"2", 1},    {"-1", 1},    {"yes", -1},  {"", -1}, {"abc", -1}};
    for (const auto& c : cases) {
        if (c.expected < 0)
            EXPECT_THROW(ReadYesNo(c.text), ConversionError) << c.text;
        else
            EXPECT_EQ(ReadYesNo(c.text), c.expected == 1) << c.text;
    }
}

// A declared key reads and stores its own default; yes/no keys keep the stored forms the
// settings have always had ("false" for a default, "True"/"False" when written, "1"/"0" from the
// e-Transport box, all read back alike).
TEST(Config, DeclaredKeysCarryTheirTypeAndDefault)
{
    Fixture f;
    EXPECT_EQ(ReadConfig(f.dm, ConfigKeys::SelectedToken), "-1");
    EXPECT_EQ(ReadConfig(f.dm, ConfigKeys::MessageListDays), "60");
    EXPECT_FALSE(ReadConfig(f.dm, ConfigKeys::OtherProgramsInvoices));
    const auto stored = [&](const QString& name) {
        return f.dm.db.Scalar("select valoare from configurari where nume=:n", {{"n", name}}).toString();
    };
    EXPECT_EQ(stored("pkcs11id"), "-1");
    EXPECT_EQ(stored("descarca_facturi_alte_programe"), "false");

    WriteConfig(f.dm, ConfigKeys::OtherProgramsInvoices, true);
    EXPECT_EQ(stored("descarca_facturi_alte_programe"), "True");
    EXPECT_TRUE(ReadConfig(f.dm, ConfigKeys::OtherProgramsInvoices));
    SetConfigValue(f.dm, ConfigKeys::UploadAfterAdd, "1");
    EXPECT_TRUE(ReadConfig(f.dm, ConfigKeys::UploadAfterAdd));
    SetConfigValue(f.dm, ConfigKeys::UploadAfterAdd, "maybe");
    EXPECT_THROW(ReadConfig(f.dm, ConfigKeys::UploadAfterAdd), ConversionError);

    WriteConfig(f.dm, ConfigKeys::InvoiceFolder, "/srv/facturi");
    EXPECT_EQ(ReadConfig(f.dm, ConfigKeys::InvoiceFolder), "/srv/facturi");
    EXPECT_EQ(OAuth2Keys::PlainLegacyKey(OAuth2Keys::RefreshToken), "oauth2_RefreshToken");
}

// The sent list's rule is the same wherever the list gets a filter.
TEST(Config, SentListRuleFollowsTheOtherProgramsSetting)
{
    Fixture f;
    for (const bool shown : {false, true}) {
        WriteConfig(f.dm, ConfigKeys::OtherProgramsInvoices, shown);
        DatasetFilter typed;
        typed.Like("numar_f", "%7%");
        f.dm.AddSentListRule(typed);
        EXPECT_EQ(typed.Text(), shown ? "numar_f like '%7%'" : "numar_f like '%7%' and status<=11");
        f.dm.ApplySentListDefaultFilter();
        EXPECT_EQ(f.dm.qFacturi.FilterText(), shown ? "" : "status<=11");
        EXPECT_EQ(f.dm.qFacturi.Filtered(), !shown);
    }
}

TEST(Config, EncryptedValuesNeverReachTheFileInClear)
{
    TestHome home;
    RecordingShell shell;
    const QString secret = "refresh-token-7f3a9c1e2b";
    {
        Tdm dm({}, shell, home.Root());
        EXPECT_EQ(GetSecureConfigValue(dm, "enc_oauth2_RefreshToken", ""), "");
        SetSecureConfigValue(dm, "enc_oauth2_RefreshToken", secret);
        SetSecureConfigValue(dm, "enc_oauth2_AccessToken", "access-55aa");
        // A plain key beside them stays plain.
        SetConfigValue(dm, "eFPath", "/plain/folder");
        EXPECT_EQ(GetSecureConfigValue(dm, "enc_oauth2_RefreshToken", "other default"), secret);
        const QString stored =
            dm.db.Scalar("select valoare from configurari where nume='enc_oauth2_RefreshToken'").toString();
        EXPECT_TRUE(stored.startsWith("enc1:"));
        EXPECT_EQ(GetConfigValue(dm, "eFPath", ""), "/plain/folder");

        dm.qToken.Open();
        dm.qToken.Append();
        dm.qToken.SetField("nume", "Token 1");
        dm.qToken.SetField("pin", "123456");
        dm.qToken.Post();
    }
    const QByteArray bytes = TestHome::ReadFile(home.DbPath());
    EXPECT_FALSE(bytes.contains(secret.toUtf8()));
    EXPECT_FALSE(bytes.contains("access-55aa"));
    EXPECT_FALSE(bytes.contains("123456"));

    // A later start reads them back with the same per-installation key.
    Tdm dm({}, shell, home.Root());
    EXPECT_EQ(GetSecureConfigValue(dm, "enc_oauth2_RefreshToken", ""), secret);
    dm.qToken.Open();
    EXPECT_EQ(dm.qToken.AsString("pin"), "123456");
    EXPECT_NE(dm.db.Scalar("select pin from token").toString(), "123456");
    // The key lives outside the database, readable by its owner only.
    const QFile::Permissions perms = QFile::permissions(dm.Secrets().KeyFilePath());
    EXPECT_EQ(perms & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther), 0);
}

// The key file is made for its owner alone from the start, whatever the umask. One that another
// account owns, that others may read or write, or a link in its place is refused: the user is
// told at the start, nothing is decrypted or encrypted with it, and it is never replaced.
TEST(Config, KeyFileIsTheOwnersAloneOrRefused)
{
    const auto modeOf = [](const QString& path) {
        struct stat info = {};
        return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
    };
    TestHome home;
    const QString secret = "refresh-token-9c1e4b";
    QString keyPath;
    {
        const mode_t oldMask = ::umask(0);
        RecordingShell shell;
        Tdm dm({}, shell, home.Root());
        SetSecureConfigValue(dm, "enc_oauth2_RefreshToken", secret);
        keyPath = dm.Secrets().KeyFilePath();
        ::umask(oldMask);
    }
    EXPECT_EQ(modeOf(keyPath), 0600);
    EXPECT_EQ(modeOf(QFileInfo(keyPath).absolutePath()), 0700);
    const QByteArray key = TestHome::ReadFile(keyPath);
    ASSERT_EQ(key.size(), 32);
    const auto restore = [&]() {
        QFile::remove(keyPath);
        QFile::remove(keyPath + ".real");
        TestHome::WriteFile(keyPath, key);
        ASSERT_EQ(::chmod(QFile::encodeName(keyPath).constData(), 0600), 0);
    };

    const struct
    {
        const char* name;
        std::function<bool()> tamper; // false: not possible here
        const char* reason;
    } cases[] = {
        {"readable by all", [&]() { return ::chmod(QFile::encodeName(keyPath).constData(), 0644) == 0; },
         "poate fi citit sau scris si de alti utilizatori (drepturi 644)"},
        {"writable by the group", [&]() { return ::chmod(QFile::encodeName(keyPath).constData(), 0620) == 0; },
         "poate fi citit sau scris si de alti utilizatori (drepturi 620)"},
        {"another account's",
         [&]() { return ::geteuid() == 0 && ::chown(QFile::encodeName(keyPath).constData(), 65534, 65534) == 0; },
         "apartine altui utilizator (uid 65534)"},
        {"a link in its place",
         [&]() { return QFile::rename(keyPath, keyPath + ".real") && QFile::link(keyPath + ".real", keyPath); },
         "nu poate fi citit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restore();
        if (!c.tamper())
            continue;
        RecordingShell shell;
        Tdm dm({}, shell, home.Root());
        ASSERT_EQ(shell.messages.size(), 1);
        EXPECT_TRUE(shell.messages[0].startsWith("Fisierul cheii datelor criptate " + keyPath + " " + c.reason))
            << shell.messages[0].toStdString();
        EXPECT_EQ(GetSecureConfigValue(dm, "enc_oauth2_RefreshToken", "x"), "");
        EXPECT_THROW(SetSecureConfigValue(dm, "enc_oauth2_AccessToken", "access-1"), std::exception);
        EXPECT_FALSE(TestHome::ReadFile(home.DbPath()).contains("access-1"));
        EXPECT_EQ(TestHome::ReadFile(keyPath), key);
    }

    // Mended, the values open again.
    restore();
    RecordingShell shell;
    Tdm dm({}, shell, home.Root());
    EXPECT_TRUE(shell.messages.isEmpty()) << shell.messages.join('|').toStdString();
    EXPECT_EQ(GetSecureConfigValue(dm, "enc_oauth2_RefreshToken", ""), secret);
}

// The key is the data root's, however the root is reached: through a link to it the values sealed
// under its real path read back, and a key an older version named after the path as written
// serves on. A value this installation's key cannot open (another installation's key file in its
// place, a moved root) is never read as empty in silence: one message at the start names each and
// where it is entered again; no key file is written over, and reading makes none.
TEST(Config, SecretsFollowTheDataRootAndLostOnesAreSaid)
{
    TestHome home;
    QTemporaryDir elsewhere;
    const QString link = elsewhere.path() + "/radacina";
    ASSERT_TRUE(QFile::link(QDir(home.Root()).absolutePath(), link));
    QString keyPath;
    {
        RecordingShell shell;
        Tdm dm({}, shell, home.Root());
        SetSecureConfigValue(dm, OAuth2Keys::ClientSecret, QString::fromUtf8("s3cret-\xc8\x9b"));
        SetSecureConfigValue(dm, OAuth2Keys::AccessToken, "access-1");
        SetSecureConfigValue(dm, OAuth2Keys::RefreshToken, "refresh-1");
        dm.qToken.Open();
        dm.qToken.Append();
        dm.qToken.SetField("nume", "eToken SafeNet");
        dm.qToken.SetField("pin", "123456");
        dm.qToken.Post();
        keyPath = dm.Secrets().KeyFilePath();
    }
    const QByteArray key = TestHome::ReadFile(keyPath);
    const auto readsBack = [](Tdm& dm) {
        dm.qToken.Open();
        return GetSecureConfigValue(dm, OAuth2Keys::ClientSecret, "") == QString::fromUtf8("s3cret-\xc8\x9b") &&
               GetSecureConfigValue(dm, OAuth2Keys::RefreshToken, "") == "refresh-1" &&
               dm.qToken.AsString("pin") == "123456";
    };
    {
        RecordingShell shell;
        Tdm dm({}, shell, link + "/");
        EXPECT_EQ(dm.Secrets().KeyFilePath(), keyPath);
        EXPECT_TRUE(shell.messages.isEmpty()) << shell.messages.join('|').toStdString();
        EXPECT_TRUE(readsBack(dm));
    }
    // An older version's key, named after the link's path: it serves, under the real path's name too.
    const QString legacyPath =
        QFileInfo(keyPath).absolutePath() + "/" +
        QString::fromLatin1(QCryptographicHash::hash(link.toUtf8(), QCryptographicHash::Sha256).toHex().left(24)) +
        ".key";
    ASSERT_NE(legacyPath, keyPath);
    ASSERT_TRUE(QFile::rename(keyPath, legacyPath));
    {
        RecordingShell shell;
        Tdm dm({}, shell, link);
        EXPECT_TRUE(shell.messages.isEmpty()) << shell.messages.join('|').toStdString();
        EXPECT_TRUE(readsBack(dm));
        EXPECT_EQ(TestHome::ReadFile(keyPath), key);
        EXPECT_EQ(TestHome::ReadFile(legacyPath), key);
    }
    QFile::remove(legacyPath);

    // Another installation's key in its place.
    const QString expected =
        "Unele date criptate nu pot fi citite cu cheia acestei instalari (%1): au fost salvate cu alta cheie "
        "(folderul programului a fost mutat sau fisierul cheii a fost inlocuit) si sunt citite goale. Introduceti-le "
        "din nou in pagina \"Configurari\":\n"
        "- <Configuratii Token>: Pin (token \"eToken SafeNet\")\n"
        "- <Configuratii Token OAUTH2>: Client Secret\n"
        "- <Token rezultat> (Access Token, Refresh Token): apasati \"Autorizare\"";
    const QByteArray foreign = QCryptographicHash::hash("another installation", QCryptographicHash::Sha256);
    ASSERT_TRUE(QFile::remove(keyPath));
    TestHome::WriteFile(keyPath, foreign);
    ASSERT_EQ(::chmod(QFile::encodeName(keyPath).constData(), 0600), 0);
    {
        RecordingShell shell;
        Tdm dm({}, shell, home.Root());
        EXPECT_EQ(shell.messages, QStringList{expected.arg(keyPath)});
        EXPECT_EQ(dm.db.Scalar("select count(*) from log where tip=:t", {{"t", expected.arg(keyPath)}}).toInt(), 1);
        // Entered again, a value is sealed under this key; the key file stays as it was.
        SetSecureConfigValue(dm, OAuth2Keys::ClientSecret, "s3cret-2");
        EXPECT_EQ(GetSecureConfigValue(dm, OAuth2Keys::ClientSecret, ""), "s3cret-2");
        EXPECT_EQ(TestHome::ReadFile(keyPath), foreign);
    }
    // Put back, the key opens what it sealed.
    ASSERT_TRUE(QFile::remove(keyPath));
    TestHome::WriteFile(keyPath, key);
    ASSERT_EQ(::chmod(QFile::encodeName(keyPath).constData(), 0600), 0);
    {
        RecordingShell shell;
        Tdm dm({}, shell, home.Root());
        ASSERT_EQ(shell.messages.size(), 1);
        EXPECT_TRUE(shell.messages[0].endsWith("\n- <Configuratii Token OAUTH2>: Client Secret"));
        EXPECT_EQ(GetSecureConfigValue(dm, OAuth2Keys::RefreshToken, ""), "refresh-1");
    }

    // The database moved to another root, which has no key: said, and no key is made by reading.
    QTemporaryDir moved;
    ASSERT_TRUE(QFile::copy(home.DbPath(), moved.path() + "/app_db"));
    {
        RecordingShell shell;
        Tdm dm({}, shell, moved.path());
        const QString movedKey = dm.Secrets().KeyFilePath();
        EXPECT_NE(movedKey, keyPath);
        ASSERT_EQ(shell.messages.size(), 1);
        EXPECT_TRUE(shell.messages[0].startsWith("Unele date criptate nu pot fi citite cu cheia acestei instalari (" +
                                                 movedKey + ")"));
        dm.qToken.Open();
        EXPECT_EQ(dm.qToken.AsString("pin"), "");
        EXPECT_FALSE(QFileInfo::exists(movedKey));
    }
}

namespace {
// An empty value as earlier versions stored it: sealed with the installation's key, no ciphertext
// between the nonce and the tag.
QString SealedEmptyAsBefore(const QByteArray& key)
{
    QByteArray nonce(12, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), int(nonce.size()));
    QByteArray tag(16, '\0');
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    const bool sealed =
        EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, int(nonce.size()), nullptr) == 1 &&
        EVP_EncryptInit_ex(ctx, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                           reinterpret_cast<const unsigned char*>(nonce.constData())) == 1 &&
        EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(tag.data()), &len) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, int(tag.size()), tag.data()) == 1;
    EVP_CIPHER_CTX_free(ctx);
    return sealed ? "enc1:" + QString::fromLatin1((nonce + tag).toBase64()) : QString();
}
} // namespace

// Values never set are no loss: they are stored empty, and those that earlier versions sealed empty
// are told apart by their length. Once the data folder has moved, only the PIN that was set is named.
TEST(Config, SecretsNeverSetAreNotReportedLost)
{
    TestHome home;
    const QStringList sealedBefore = {OAuth2Keys::ClientSecret, OAuth2Keys::Expiration, OAuth2Keys::TokenType,
                                      OAuth2Keys::RefreshToken};
    {
        RecordingShell shell;
        Tdm dm({}, shell, home.Root());
        dm.qToken.Open();
        for (const char* pin : {"123456", ""}) {
            dm.qToken.Append();
            dm.qToken.SetField("nume", QString::fromUtf8(*pin ? "eToken Țesătoria Mureșul" : "Token fără PIN"));
            dm.qToken.SetField("pin", pin);
            dm.qToken.Post();
        }
        // Read as the settings tab reads them, they are stored empty.
        for (const QString& name : {OAuth2Keys::ClientId, OAuth2Keys::RedirectUrl, OAuth2Keys::AccessToken})
            EXPECT_EQ(GetSecureConfigValue(dm, name, ""), "");
        EXPECT_EQ(dm.db.Scalar("select count(*) from configurari where nume like 'enc\\_%' escape '\\' and valoare=''")
                      .toInt(),
                  3);
        EXPECT_EQ(dm.db.Scalar("select pin from token where nume='Token fără PIN'").toString(), "");
        const QByteArray key = TestHome::ReadFile(dm.Secrets().KeyFilePath());
        for (const QString& name : sealedBefore) {
            const QString sealed = SealedEmptyAsBefore(key);
            ASSERT_FALSE(sealed.isEmpty());
            dm.db.Execute("insert into configurari (nume,valoare) values (:n,:v)", {{"n", name}, {"v", sealed}});
            EXPECT_EQ(GetSecureConfigValue(dm, name, "x"), "");
        }
    }
    QTemporaryDir moved;
    ASSERT_TRUE(QFile::copy(home.DbPath(), moved.path() + "/app_db"));
    RecordingShell shell;
    Tdm dm({}, shell, moved.path());
    EXPECT_EQ(shell.messages,
              QStringList{"Unele date criptate nu pot fi citite cu cheia acestei instalari (" +
                          dm.Secrets().KeyFilePath() +
                          "): au fost salvate cu alta cheie (folderul programului a fost mutat sau fisierul cheii a "
                          "fost inlocuit) si sunt citite goale. Introduceti-le din nou in pagina \"Configurari\":\n"
                          "- <Configuratii Token>: Pin (token \"eToken Țesătoria Mureșul\")"});
}

TEST(Config, DamagedEncryptedValueReadsEmpty)
{
    Fixture f;
    SetSecureConfigValue(f.dm, "enc_oauth2_ClientSecret", "s3cret");
    f.dm.db.Execute("update configurari set valoare='enc1:AAAA' where nume='enc_oauth2_ClientSecret'");
    EXPECT_EQ(GetSecureConfigValue(f.dm, "enc_oauth2_ClientSecret", "x"), "");
}

TEST(Log, RowsKeepTheirTextExactly)
{
    Fixture f;
    const QString text = R"(Fisierul C:\Facturi\O'Brien.xml nu exista)";
    WriteLog(f.dm, LogCategory::ErrorUnlisted, text);
    WriteLog(f.dm, LogCategory::Error, text);
    EXPECT_EQ(f.dm.db.Scalar("select count(*) from log where acces='Eroare ' and tip=:t", {{"t", text}}).toInt(), 1);
    f.dm.qLogError.Open();
    // The error journal lists "Eroare" and not "Eroare ".
    EXPECT_EQ(f.dm.qLogError.RecordCount(), 1);
    EXPECT_EQ(f.dm.qLogError.AsString("tip"), text);
}

TEST(Log, StatusTextsAndMessages)
{
    Fixture f;
    ShowStatus(f.dm, "   ");
    EXPECT_EQ(f.shell.status, "   ");
    EXPECT_EQ(f.dm.db.Scalar("select count(*) from log").toInt(), 0);
    ShowStatus(f.dm, " Incarc factura ");
    EXPECT_EQ(f.dm.db.Scalar("select tip from log where acces='Status'").toString(), " Incarc factura ");
    EXPECT_EQ(f.shell.pumps, 2);

    ShowMessageLogged(f.dm, "Mesaj");
    EXPECT_EQ(f.shell.messages, QStringList({"Mesaj"}));
    EXPECT_EQ(f.dm.db.Scalar("select tip from log where acces='Afiseaza mesaj'").toString(), "Mesaj");
}

TEST(Log, NothingIsWrittenWithoutAConnection)
{
    Fixture f;
    f.dm.db.Close();
    EXPECT_NO_THROW(WriteLog(f.dm, "Eroare", "x"));
    EXPECT_NO_THROW(ShowMessageLogged(f.dm, "shown anyway"));
    EXPECT_EQ(f.shell.messages, QStringList({"shown anyway"}));
}
