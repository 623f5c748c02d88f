#include <memory>

#include <gtest/gtest.h>

#include "anaf/authoritysession.h"
#include "anaf/certstorage.h"
#include "anaf/maincontext.h"
#include "anaf/tokenaccess.h"
#include "common/clock.h"
#include "emulator/emulator.h"
#include "emulator/softhsm.h"
#include "storage/config.h"
#include "storage/tdm.h"
#include "support/operationenv.h"
#include "support/recordingshell.h"
#include "support/testenv.h"

namespace {

const QString kModule = SoftHsmToken::kModule;

class TokenAccessTest : public ::testing::Test, protected OperationEnv
{
protected:
    void SetUp() override
    {
        if (!SoftHsmToken::Available())
            GTEST_SKIP() << "SoftHSM2 not installed";
    }
    void TearDown() override
    {
        storage.Close();
        Clock::ResetForTesting();
    }

    // A SoftHSM store with one token per entry (label, certificates with keys by letter).
    void MakeTokens(const std::vector<std::pair<QString, QString>>& tokens)
    {
        hsm.reset();
        hsm = std::make_unique<SoftHsmToken>(false);
        for (const auto& [label, letters] : tokens) {
            hsm->AddToken(label);
            int id = 1;
            for (const QChar letter : letters)
                hsm->AddClientCertificate(label, letter.toLatin1(), QStringLiteral("%1").arg(id++, 2, 10, QChar('0')));
        }
    }

    void AddTokenRow(const QString& library, const QString& pin, int auth = 0)
    {
        dm.db.Execute(
            QStringLiteral("insert into token (id,nume,librarie,pin,auth) values (7,'t',:lib,:pin,:auth)"),
            {{"lib", library}, {"pin", pin.isEmpty() ? QString("") : dm.Secrets().Encrypt(pin)}, {"auth", auth}});
        SetConfigValue(dm, "pkcs11id", "7");
    }

    QString StoredPin() { return dm.Secrets().Decrypt(dm.db.Scalar("select pin from token where id=7").toString()); }

    QString ChosenSubject() const { return storage.CertSubject(storage.Tag); }

    // Nothing the user could read afterwards holds the PIN.
    void ExpectPinNowhere(const QString& pin)
    {
        for (const auto& row : dm.db.Select("select acces, tip from log"))
            EXPECT_FALSE(row.values[1].toString().contains(pin)) << row.values[1].toString().toStdString();
        for (const QString& text : shell.statusHistory + shell.messages)
            EXPECT_FALSE(text.contains(pin));
        EXPECT_FALSE(main.Authority().tokenUri.contains(pin));
    }

    std::unique_ptr<SoftHsmToken> hsm; // outlives the storage's use of the module
    CertStorage& storage = main.Authority().certStorage;
};

// The last certificate valid today that has its key wins, in the token's own order; expired,
// future and key-less (CA) certificates are never chosen.
TEST_F(TokenAccessTest, ChoosesTheLastValidCertificateWithAKey)
{
    MakeTokens({{"tivra-c", "acdb"}});
    hsm->AddCaCertificate("tivra-c", "09");
    AddTokenRow(kModule, "1234");
    ASSERT_EQ(OpenTokenCertificate(main, kModule), "ok");
    ASSERT_EQ(storage.CertCount(), 5);
    const EmulatorPki& pki = EmulatorPki::Get();
    int expected = -1;
    for (int i = 0; i < storage.CertCount(); ++i) {
        const QString subject = storage.CertSubject(i);
        if (subject == pki.ClientSubject('a') || subject == pki.ClientSubject('b'))
            expected = i;
    }
    EXPECT_EQ(storage.Tag, expected);
    EXPECT_NE(storage.Certificate(storage.Tag), nullptr);
    EXPECT_NE(storage.PrivateKey(storage.Tag), nullptr);
    EXPECT_EQ(shell.statusHistory.mid(0, 2), QStringList({"Deschide token", "Deschide certificat"}));
    EXPECT_EQ(shell.status, "");
}

// Two initialised tokens and SoftHSM's spare uninitialised one (always last): the later
// initialised token is used, the spare never.
TEST_F(TokenAccessTest, UsesTheLastInitialisedToken)
{
    MakeTokens({{"tivra-a", "a"}, {"tivra-b", "b"}});
    CertStorage probe;
    probe.OpenLibrary(kModule);
    QString lastLabel;
    int initialised = 0;
    for (int i = 0; i < probe.SlotCount(); ++i) {
        if (probe.SlotTokenPresent(i)) {
            lastLabel = probe.SlotTokenLabel(i);
            ++initialised;
        }
    }
    ASSERT_EQ(initialised, 2);
    ASSERT_GT(probe.SlotCount(), 2);
    probe.Close();

    AddTokenRow(kModule, "1234");
    ASSERT_EQ(OpenTokenCertificate(main, kModule), "ok");
    EXPECT_EQ(ChosenSubject(), EmulatorPki::Get().ClientSubject(lastLabel == "tivra-a" ? 'a' : 'b'));
}

// A wrong stored PIN is tried once: the error names the slot, the PIN is erased, and the next
// opening asks for it and searches the slots again.
TEST_F(TokenAccessTest, WrongPinIsErasedAndAskedForNextTime)
{
    MakeTokens({{"tivra-a", "a"}});
    AddTokenRow(kModule, "0000");
    const QString failed = OpenTokenCertificate(main, kModule);
    EXPECT_TRUE(failed.startsWith("Error opening slot: ")) << failed.toStdString();
    EXPECT_EQ(StoredPin(), "");
    EXPECT_FALSE(storage.Opened());
    EXPECT_EQ(storage.Tag, -1);
    EXPECT_EQ(main.Authority().tokenUri, "");
    EXPECT_TRUE(shell.pinPrompts.isEmpty());

    shell.pinAnswers.push_back(QString("1234"));
    EXPECT_EQ(OpenTokenCertificate(main, kModule), "ok");
    EXPECT_EQ(shell.pinPrompts, QStringList({"PIN|Introduceti PIN-ul:"}));
    EXPECT_EQ(StoredPin(), "1234");
    EXPECT_EQ(ChosenSubject(), EmulatorPki::Get().ClientSubject('a'));
    ExpectPinNowhere("0000");
    ExpectPinNowhere("1234");
}

// The settings tab keeps the token row in edit while shown: erasing a wrong PIN reaches its
// buffer too, so saving the tab does not store the wrong PIN again.
TEST_F(TokenAccessTest, ErasedPinReachesTheRowBeingEdited)
{
    MakeTokens({{"tivra-a", "a"}});
    AddTokenRow(kModule, "0000");
    dm.qToken.Open();
    ASSERT_TRUE(dm.qToken.LocateId(7));
    dm.qToken.Edit();
    EXPECT_TRUE(OpenTokenCertificate(main, kModule).startsWith("Error opening slot: "));
    dm.qToken.Post();
    EXPECT_EQ(StoredPin(), "");
}

TEST_F(TokenAccessTest, CancelledPromptLeavesTheStorageClosed)
{
    MakeTokens({{"tivra-a", "a"}});
    AddTokenRow(kModule, "");
    shell.pinAnswers.push_back(std::nullopt);
    EXPECT_EQ(OpenTokenCertificate(main, kModule), "PIN-ul nu a fost introdus");
    EXPECT_FALSE(storage.Opened());
    EXPECT_EQ(storage.Tag, -1);
    EXPECT_EQ(main.Authority().tokenUri, "");
}

// An opened token without a usable certificate must not pass for success.
TEST_F(TokenAccessTest, TokenWithoutValidCertificateIsAnError)
{
    MakeTokens({{"tivra-c", "cd"}});
    AddTokenRow(kModule, "1234");
    EXPECT_EQ(OpenTokenCertificate(main, kModule), kNoValidCertificateText);
    EXPECT_EQ(storage.Tag, -1);
}

// Reuse: an open storage with a chosen certificate is kept; once closed (auth = 1) the token is
// reopened by its remembered serial with the stored PIN, without a prompt.
TEST_F(TokenAccessTest, ReusesTheOpenStorageAndReopensByTheRememberedToken)
{
    MakeTokens({{"tivra-a", "a"}});
    AddTokenRow(kModule, "1234");
    ASSERT_EQ(OpenTokenCertificate(main, kModule), "ok");
    const QString key = main.Authority().tokenUri;
    EXPECT_FALSE(key.isEmpty());
    ASSERT_EQ(OpenTokenCertificate(main, kModule), "ok");
    EXPECT_EQ(storage.Logins(), 1);

    CloseCertStorage(main);
    storage.Tag = -1;
    ASSERT_EQ(OpenTokenCertificate(main, kModule), "ok");
    EXPECT_EQ(storage.Logins(), 2);
    EXPECT_EQ(main.Authority().tokenUri, key);
    EXPECT_TRUE(shell.pinPrompts.isEmpty());
    EXPECT_GE(storage.Tag, 0);
    ExpectPinNowhere("1234");
}

// Library failures need no token: a missing file, and files that are not PKCS#11 modules.
TEST_F(TokenAccessTest, LibraryFailures)
{
    const QString text = home.Path("notalibrary.so");
    TestHome::WriteFile(text, "just text");
    const QString zlib = "/lib/x86_64-linux-gnu/libz.so.1";
    AddTokenRow(zlib, "1234");
    EXPECT_EQ(OpenTokenCertificate(main, home.Path("missing.so")), "Librarie token negasita!!!");
    for (const QString& library : {zlib, text}) {
        SCOPED_TRACE(library.toStdString());
        const QString result = OpenTokenCertificate(main, library);
        EXPECT_TRUE(result.startsWith("Eroare deschidere librarie: " + library + "\r\n")) << result.toStdString();
        EXPECT_TRUE(result.endsWith("\nToken negasit!!!")) << result.toStdString();
        EXPECT_FALSE(storage.Opened());
        EXPECT_EQ(storage.Tag, -1);
    }
    EXPECT_EQ(StoredPin(), "1234"); // no login was tried

    EXPECT_FALSE(ProbeTokenLibrary(main, text));
    ASSERT_EQ(shell.messages.size(), 1);
    EXPECT_TRUE(shell.messages[0].startsWith("Eroare deschidere librarie: " + text + "\r\n"));
    SoftHsmToken tokens(false);
    EXPECT_TRUE(ProbeTokenLibrary(main, kModule));
    EXPECT_EQ(storage.Tag, -1);
    storage.Close();
}

TEST(CertificateValidity, ByDateAtMidnight)
{
    Clock::SetNowForTesting(QDateTime(QDate(2025, 3, 10), QTime(0, 0)));
    struct Case
    {
        const char* from;
        const char* to;
        bool valid;
    } cases[] = {
        {"2025-03-10 15:00:00", "2025-12-31 00:00:00", true}, // from today: valid from midnight on
        {"2024-01-01 00:00:00", "2025-03-10 23:59:59", true}, // to today: valid at 00:00 exactly
        {"2024-01-01 00:00:00", "2025-03-09 23:59:59", false},
        {"2025-03-11 00:00:00", "2026-01-01 00:00:00", false},
        {"x", "2026-01-01 00:00:00", false},                   // unreadable from: never valid
        {"2024-13-45 00:00:00", "2026-01-01 00:00:00", false}, // no such date
        {"2024-01-01 00:00:00", "garbage", true},              // unreadable to: about a year ahead
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " .. " + c.to);
        EXPECT_EQ(IsCertificateValidToday(c.from, c.to), c.valid);
    }
    // One minute past the midnight that opens the last day: no longer valid.
    Clock::SetNowForTesting(QDateTime(QDate(2025, 3, 10), QTime(0, 1)));
    EXPECT_FALSE(IsCertificateValidToday("2024-01-01 00:00:00", "2025-03-10 23:59:59"));
    Clock::ResetForTesting();
}

} // namespace
