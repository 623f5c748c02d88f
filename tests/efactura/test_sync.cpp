// One synchronisation pass against the emulator's stateful service: message lists, then the
// archives of both lists, then the settings applied again; the notice of new received invoices
// only while the window is hidden.
#include "efactura/sync.h"

#include <stdexcept>

#include "efactura/roadfixture.h"
#include "storage/log.h"

using namespace road;

namespace {

class Sync : public RoadTest
{
protected:
    void SetUp() override
    {
        RoadTest::SetUp();
        UseBearer();
        window.visible = [this]() { return visible; };
        window.setTimerEnabled = [this](bool on) { events << (on ? "timer on" : "timer off"); };
        window.applySettings = [this]() {
            events << "settings";
            if (failSettings)
                throw std::runtime_error("settings failed");
        };
    }
    void Receive(int count)
    {
        for (int i = 0; i < count; ++i)
            service.AddReceived(kCustomer, QStringLiteral("9000%1").arg(i), Invoice(QStringLiteral("P%1").arg(i)),
                                QDateTime::currentDateTime().addSecs(-3600 - i), QStringLiteral("70%1").arg(next++));
    }
    // The service's calls, kinds only, in order.
    QStringList Kinds()
    {
        QStringList kinds;
        for (const EmulatorRequest& r : emulator.Journal())
            kinds << r.path.section('/', -1);
        kinds.removeDuplicates();
        return kinds;
    }

    SyncWindow window;
    bool visible = false;
    bool failSettings = false;
    QStringList events;
    int next = 1;
};

TEST_F(Sync, NewReceivedInvoicesWhileHiddenRaiseOneNotice)
{
    Receive(3);
    SynchronisationPass(main, window);

    EXPECT_EQ(shell.notifications, QStringList{"Facturi primite SPV|Aveti 3 facturi noi de la furnizori"});
    EXPECT_EQ(LogRows("Facturi primite SPV"), QStringList{"Aveti 3 facturi noi de la furnizori"});
    EXPECT_EQ(dm->db.Scalar("select count(*) from facturi where tip=1 and status=3").toInt(), 3);
    // The lists first, then the archives; the settings once, and the timer back on at the end.
    EXPECT_EQ(Kinds(), QStringList({"listaMesajePaginatieFactura", "descarcare"}));
    EXPECT_EQ(events, QStringList({"timer off", "settings", "timer on"}));
    EXPECT_FALSE(shell.busy);
}

TEST_F(Sync, NothingIsRaisedWhileVisibleOrWithoutNewInvoices)
{
    visible = true;
    Receive(2);
    SynchronisationPass(main, window);
    EXPECT_EQ(dm->qFactPrimite.RecordCount(), 2);

    visible = false;
    SynchronisationPass(main, window);
    EXPECT_TRUE(shell.notifications.isEmpty());
    EXPECT_TRUE(LogRows("Facturi primite SPV").isEmpty());

    // Counted in the table, not in the list the user filtered.
    dm->qFactPrimite.SetFilter(DatasetFilter().Like("numar_f", "nimic"));
    dm->qFactPrimite.SetFiltered(true);
    Receive(1);
    SynchronisationPass(main, window);
    EXPECT_EQ(shell.notifications, QStringList{"Facturi primite SPV|Aveti 1 facturi noi de la furnizori"});
}

// A token refresh that fails is told once, however many calls of however many passes ask for it:
// while the window is hidden by a notification and a row of the error journal, never by a modal box
// that would hold the pass; while it is shown by one box. Until the credentials change, no call
// asks the authority again.
TEST_F(Sync, AFailingTokenRefreshIsReportedOnceUntilTheCredentialsChange)
{
    // The hold's minute runs on the program's clock, not on how long the passes take here.
    Clock::SetNowForTesting(QDateTime::currentDateTime());
    StoreOAuth2Client(*dm, {"client", "secret", "https://cb.maker.test/cb"});
    SetSecureConfigValue(*dm, OAuth2Keys::RefreshToken, "R-1");
    SetSecureConfigValue(*dm, OAuth2Keys::Expiration, Clock::Now().addDays(1).toString(kOAuth2ExpirationFormat));
    service.SetTokenFault(EfacturaService::TokenFault::InvalidGrant);
    // Two message lists and three archives to fetch: five calls in a pass.
    for (int i = 0; i < 3; ++i) {
        const qint64 id = AddUploaded(QString::number(5100 + i), 3);
        dm->db.Execute(
            "update facturi set id_anaf=:a,incarcat=:inc where id=:id",
            {{"a", QString::number(3100 + i)}, {"inc", Clock::Now().toString("yyyy-MM-dd HH:mm:ss")}, {"id", id}});
    }
    dm->qFacturi.Refresh();
    const QString notice = "Eroare reinoire Token\nHTTP/1.1 400 - invalid_grant: Refresh token-ul este invalid sau a "
                           "expirat\nVerificati autorizarea in \"Configurari\" > \"Autorizare\".";
    const QString tokenPath = "/anaf-oauth2/v1/token";

    shell.windowShown = false;
    SynchronisationPass(main, window);
    EXPECT_EQ(emulator.Count(AuthorityEmulator::kOAuthHost, tokenPath), 1);
    EXPECT_EQ(emulator.Count(kApi), 0);
    EXPECT_TRUE(shell.messages.isEmpty());
    EXPECT_EQ(shell.notifications, QStringList{"Eroare!!!|" + notice});
    EXPECT_EQ(LogRows(LogCategory::Error), QStringList{notice});

    shell.windowShown = true;
    visible = true;
    SynchronisationPass(main, window);
    EXPECT_EQ(emulator.Count(AuthorityEmulator::kOAuthHost, tokenPath), 1);
    EXPECT_TRUE(shell.messages.isEmpty());
    EXPECT_EQ(shell.notifications.size(), 1);

    // Other client data: asked again at once, and told again, by a box now.
    StoreOAuth2Client(*dm, {"client", "other secret", "https://cb.maker.test/cb"});
    SynchronisationPass(main, window);
    EXPECT_EQ(emulator.Count(AuthorityEmulator::kOAuthHost, tokenPath), 2);
    EXPECT_EQ(shell.messages, QStringList{notice});
    EXPECT_EQ(LogRows(LogCategory::Error).size(), 2);
    EXPECT_TRUE(LogRows(LogCategory::ErrorUnlisted).isEmpty());
    EXPECT_EQ(emulator.Count(kApi), 0);
}

TEST_F(Sync, ABusyTickIsSkippedAndAFailedStepStillRearmsTheTimer)
{
    Receive(1);
    shell.BeginBusy(1);
    SynchronisationPass(main, window);
    shell.EndBusy();
    EXPECT_TRUE(events.isEmpty());
    EXPECT_TRUE(emulator.Journal().empty());

    failSettings = true;
    EXPECT_THROW(SynchronisationPass(main, window), std::runtime_error);
    EXPECT_EQ(events, QStringList({"timer off", "settings", "timer on"}));
}

} // namespace
