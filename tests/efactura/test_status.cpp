// Status polling against the emulator over real TLS: the daily check counter, the reply handling,
// the five passes and the status timer's re-arming.
#include "efactura/status.h"

#include "efactura/invoicerows.h"
#include "efactura/roadfixture.h"
#include "storage/log.h"
#include "support/stalllimit.h"

using namespace road;

namespace {

const QString kStatusPath = QStringLiteral("/FCTEL/rest/stareMesaj");

TEST(StatusCounter, DailyLimitAndCarryOver)
{
    const QDate jan5(2024, 1, 5), jan6(2024, 1, 6), jan7(2024, 1, 7);
    EXPECT_EQ(StatusCheckLimit(jan5), 2024010520);

    // Day one: twenty checks, then none.
    QVariant v = 0;
    int checks = 0;
    while (StatusCheckAllowed(v, jan5)) {
        v = NextStatusCheckCounter(v, jan5);
        ++checks;
    }
    EXPECT_EQ(checks, 20);
    EXPECT_EQ(v.toLongLong(), 2024010520);
    // Every later day: one check, the count carried on.
    ASSERT_TRUE(StatusCheckAllowed(v, jan6));
    v = NextStatusCheckCounter(v, jan6);
    EXPECT_EQ(v.toLongLong(), 2024010621);
    EXPECT_FALSE(StatusCheckAllowed(v, jan6));

    // The count wraps at 100: the wrap blocks the rest of that day, the next day allows twenty.
    const struct
    {
        QVariant stored;
        QDate day;
        bool allowed;
        qint64 next;
    } vectors[] = {
        {2024010599LL, jan6, true, 2024010700},           {2024010700LL, jan6, false, 2024010601},
        {2024010700LL, jan7, true, 2024010701},           {2024010719LL, jan7, true, 2024010720},
        {2024010720LL, jan7, false, 2024010721},          {QVariant(), jan5, true, 2024010501},
        {QVariant(2024010519.7), jan5, true, 2024010520}, {QStringLiteral("2024010505"), jan5, true, 2024010506},
    };
    for (const auto& c : vectors) {
        SCOPED_TRACE(c.stored.toString().toStdString());
        EXPECT_EQ(StatusCheckAllowed(c.stored, c.day), c.allowed);
        EXPECT_EQ(NextStatusCheckCounter(c.stored, c.day), c.next);
    }
}

class Status : public RoadTest
{
protected:
    void SetUp() override
    {
        RoadTest::SetUp();
        Clock::SetNowForTesting(QDateTime(QDate(2024, 1, 5), QTime(14, 35, 12)));
    }
    QString Check(qint64 id)
    {
        EXPECT_TRUE(dm->qFacturi.LocateId(id));
        return CheckInvoiceStatus(main, dm->qFacturi.AsString("idincarcare"), dm->qFacturi.AsString("cif"));
    }
};

TEST_F(Status, EveryReplyMovesTheRowAsItsStateSays)
{
    UseBearer();
    const struct
    {
        const char* name;
        EmulatorReply reply;
        QString result; // exact, or a prefix followed by "..."
        QString status;
        QString stare;
        QString idAnaf;
        QString counter;
    } cases[] = {
        {"ok", EmulatorReply::Xml(AnafReply::Status("ok", "3456789")), "ok", "3", "ok", "3456789", "2024010501"},
        {"OK with blanks", EmulatorReply::Xml(AnafReply::Status(" OK ", "3456790")), "ok", "3", " OK ", "3456790",
         "2024010501"},
        {"in prelucrare", EmulatorReply::Xml(AnafReply::Status("in prelucrare")), "ok", "5", "in prelucrare", "<null>",
         "2024010501"},
        // A refusal keeps the id of its error archive, so that the next download fetches the reason.
        {"nok", EmulatorReply::Xml(AnafReply::Status("nok", "3456791")), "ok", "4", "nok", "3456791", "2024010501"},
        {"nok without an id", EmulatorReply::Xml(AnafReply::Status("nok")), "ok", "4", "nok", "<null>", "2024010501"},
        {"Errors", EmulatorReply::Xml(AnafReply::StatusError("Nu exista factura cu id_incarcare= 5005")),
         "Nu exista factura cu id_incarcare= 5005", "4", "Nu exista factura cu id_incarcare= 5005", "<null>",
         "2024010501"},
        // Replies about the caller are no verdict: the row keeps waiting with the authority's text.
        {"daily limit",
         EmulatorReply::Xml(AnafReply::StatusError("S-au facut deja 20 descarcari de mesaj in cursul zilei")),
         "S-au facut deja 20 descarcari de mesaj in cursul zilei", "2",
         "S-au facut deja 20 descarcari de mesaj in cursul zilei", "<null>", "2024010501"},
        {"no rights for the index",
         EmulatorReply::Xml(AnafReply::StatusError("Nu aveti dreptul de inteorgare pentru id_incarcare= 5007")),
         "Nu aveti dreptul de inteorgare pentru id_incarcare= 5007", "2",
         "Nu aveti dreptul de inteorgare pentru id_incarcare= 5007", "<null>", "2024010501"},
        {"no rights at all",
         EmulatorReply::Xml(AnafReply::StatusError("Nu exista niciun CIF petru care sa aveti drept")),
         "Nu exista niciun CIF petru care sa aveti drept", "2", "Nu exista niciun CIF petru care sa aveti drept",
         "<null>", "2024010501"},
        // Replies that cannot be read change nothing but `stare`; having come, they count.
        {"Errors without a message", EmulatorReply::Xml("<header><Errors/></header>"),
         "Eroare fisier xml pentru stare mesaj!\nElementul Errors nu contine errorMessage", "2",
         "Eroare fisier xml pentru stare mesaj!\n...", "<null>", "2024010501"},
        {"neither", EmulatorReply::Xml("<header id_descarcare=\"1\"/>"), "Eroare fisier xml pentru stare mesaj!\n...",
         "2", "Eroare fisier xml pentru stare mesaj!\n...", "<null>", "2024010501"},
        {"not XML", EmulatorReply::Bytes("<html>busy", "text/html"), "Eroare fisier xml pentru stare mesaj!\n...", "2",
         "Eroare fisier xml pentru stare mesaj!\n...", "<null>", "2024010501"},
        {"empty", EmulatorReply::Xml(""), "Eroare fisier xml pentru stare mesaj!\n...", "2",
         "Eroare fisier xml pentru stare mesaj!\n...", "<null>", "2024010501"},
        // A reply with an error status is no answer of the service, whatever its body says.
        {"state in a 500", EmulatorReply::Xml(AnafReply::Status("nok", "1"), 500), "HTTP 500", "2", "HTTP 500",
         "<null>", "2024010501"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const qint64 id = AddUploaded(QString::number(5000 + n++), 2);
        emulator.Reply("GET", kApi, P(kStatusPath), c.reply);
        const QString result = Check(id);
        const auto matches = [](const QString& value, const QString& expected) {
            return expected.endsWith("...") ? value.startsWith(expected.chopped(3)) : value == expected;
        };
        EXPECT_TRUE(matches(result, c.result)) << result.toStdString();
        EXPECT_EQ(Field(id, "status"), c.status);
        EXPECT_TRUE(matches(Field(id, "stare"), c.stare)) << Field(id, "stare").toStdString();
        EXPECT_EQ(Field(id, "id_anaf"), c.idAnaf);
        EXPECT_EQ(Field(id, "status_checks"), c.counter);
    }
    EXPECT_EQ(LogRows("Eroare fisier xml pentru stare mesaj").size(), 4);
    // One reply file per check that got an answer, named by the index and the time before the request.
    EXPECT_TRUE(FilesIn("Raspuns").contains("Stare_mesaj_5000_20240105143512.xml"));
    EXPECT_EQ(FilesIn("Raspuns").size(), std::size(cases));
    const auto sent = Requests(kStatusPath);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].query, "id_incarcare=5000");
}

// A request that fails before a reply arrives: no reply file, the row's state says why, and the
// check is not counted.
TEST_F(Status, AFailedRequestIsNotCounted)
{
    UseBearer();
    const qint64 id = AddUploaded("5100", 5, 2024010503);
    // A first check in the same second leaves its reply file; the failed one must not read it.
    emulator.Reply("GET", kApi, P(kStatusPath), EmulatorReply::Xml(AnafReply::Status("in prelucrare")));
    EXPECT_EQ(Check(id), "ok");
    EXPECT_EQ(Field(id, "status_checks"), "2024010504");
    EmulatorReply stall = EmulatorReply::Xml(AnafReply::Status("ok", "1"));
    stall.delayBeforeHeadersMs = 60000;
    emulator.Reply("GET", kApi, P(kStatusPath), stall);
    const QString result = [&]() {
        const StallLimit limit(2);
        return Check(id);
    }();
    EXPECT_NE(result, "ok");
    EXPECT_EQ(Field(id, "stare"), result);
    EXPECT_EQ(Field(id, "status"), "5");
    EXPECT_EQ(Field(id, "status_checks"), "2024010504");
    EXPECT_EQ(FilesIn("Raspuns"), QStringList{"Stare_mesaj_5100_20240105143512.xml"});

    // An index that is not digits never reaches the address.
    const qint64 odd = AddUploaded("12/../x", 2);
    EXPECT_TRUE(Check(odd).startsWith("Index incarcare invalid!!!"));
    EXPECT_EQ(Requests(kStatusPath).size(), 2u);
}

// "Verifica status" checks a row in 2, 4 or 5 with checks left today and shows a failure.
TEST_F(Status, TheButtonChecksOnlyWhatItMay)
{
    UseBearer();
    const struct
    {
        int status;
        qint64 checks;
        bool sent;
    } cases[] = {{2, 0, true},           {4, 0, true},  {5, 2024010519, true},
                 {5, 2024010520, false}, {3, 0, false}, {1, 0, false}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(n);
        emulator.ClearJournal();
        AddUploaded(QString::number(5200 + n++), c.status, c.checks);
        emulator.Reply("GET", kApi, P(kStatusPath), EmulatorReply::Xml(AnafReply::Status("in prelucrare")));
        CheckStatusCommand(main);
        EXPECT_EQ(Requests(kStatusPath).size(), c.sent ? 1u : 0u);
    }
    emulator.ClearRoutes();
    EXPECT_TRUE(shell.messages.isEmpty());
    const qint64 id = AddUploaded("5299", 2);
    emulator.Reply("GET", kApi, P(kStatusPath), EmulatorReply::Xml(AnafReply::StatusError("Refuz")));
    CheckStatusCommand(main);
    EXPECT_EQ(shell.messages, QStringList{"Refuz"});
    EXPECT_EQ(Field(id, "status"), "4");
}

// A refused token refresh holds the automatic pass back after one report; "Verifica status", which
// the user has just clicked, asks the authority for a token again at once and, refused again, says
// why and where to act in one box, the invoice left waiting.
TEST_F(Status, TheButtonUnderAHeldRefreshTriesItOnceAndSaysWhy)
{
    UseBearer(QStringLiteral("T-old"));
    StoreOAuth2Client(*dm, {"client", "secret", "https://cb.maker.test/cb"});
    SetSecureConfigValue(*dm, OAuth2Keys::RefreshToken, "R-1");
    SetSecureConfigValue(*dm, OAuth2Keys::Expiration, Clock::Now().addDays(1).toString(kOAuth2ExpirationFormat));
    service.SetTokenFault(EfacturaService::TokenFault::InvalidGrant);
    const qint64 id = AddUploaded("5301", 2);
    const QString report = "Eroare reinoire Token\nHTTP/1.1 400 - invalid_grant: Refresh token-ul este invalid sau a "
                           "expirat\nVerificati autorizarea in \"Configurari\" > \"Autorizare\".";
    const auto tokenRequests = [&]() { return emulator.Count(AuthorityEmulator::kOAuthHost); };

    CheckPendingStatuses(main);
    CheckPendingStatuses(main);
    EXPECT_EQ(tokenRequests(), 1);
    EXPECT_EQ(shell.messages, QStringList{report});
    shell.messages.clear();

    ASSERT_TRUE(dm->qFacturi.LocateId(id));
    CheckStatusCommand(main);
    EXPECT_EQ(tokenRequests(), 2);
    EXPECT_TRUE(Requests(kStatusPath).empty());
    EXPECT_EQ(shell.messages, QStringList{report});
    EXPECT_EQ(Field(id, "status"), "2");
    EXPECT_TRUE(shell.sign.startsWith("Transmiterea catre ANAF este oprita. Verificati autorizarea"));
}

// The pass: invoices first, then the four declaration kinds in order; only rows in 2 or 5 with
// checks left today; the timer re-armed after a pass that got past its count.
TEST_F(Status, ThePassWalksTheFiveListsInOrder)
{
    UseBearer();
    const qint64 pending = AddUploaded("5301", 2);
    const qint64 processing = AddUploaded("5302", 5);
    const qint64 overLimit = AddUploaded("5303", 2, 2024010520);
    const qint64 done = AddUploaded("5304", 3);
    const qint64 error = AddUploaded("5305", 4);
    for (int tip = 3; tip >= 0; --tip)
        dm->db.Execute("insert into avize (id,tip,idincarcare,status,status_checks,sters) values (:id,:tip,:idx,2,0,0)",
                       {{"id", 10 + tip}, {"tip", tip}, {"idx", QString::number(6000 + tip)}});
    dm->db.Execute("insert into avize (id,tip,idincarcare,status,status_checks,sters) values (20,0,'6100',3,0,0)");
    for (Dataset* list : {&dm->qAvize, &dm->qAvizeCorectii, &dm->qAvizeStergeri, &dm->qAvizeMod})
        list->Refresh();
    QStringList order;
    main.checkDeclarationStatus = [&](MainContext&, const QString& index, Dataset& list) {
        order << index + "@" +
                     (&list == &dm->qAvize           ? "qAvize"
                      : &list == &dm->qAvizeCorectii ? "qAvizeCorectii"
                      : &list == &dm->qAvizeStergeri ? "qAvizeStergeri"
                                                     : "qAvizeMod");
        EXPECT_EQ(list.AsString("idincarcare"), index);
        return QStringLiteral("ok");
    };
    emulator.Handle("GET", kApi, P(kStatusPath), [&](const EmulatorRequest& r) {
        order << r.QueryItem("id_incarcare") + "@qFacturi";
        return EmulatorReply::Xml(AnafReply::Status("in prelucrare"));
    });

    CheckPendingStatuses(main);

    EXPECT_EQ(order, QStringList({"5302@qFacturi", "5301@qFacturi", "6000@qAvize", "6001@qAvizeCorectii",
                                  "6002@qAvizeStergeri", "6003@qAvizeMod"}))
        << order.join(' ').toStdString();
    EXPECT_EQ(Field(pending, "status"), "5");
    EXPECT_EQ(Field(overLimit, "status_checks"), "2024010520");
    EXPECT_EQ(Field(done, "status_checks"), "0");
    EXPECT_EQ(Field(error, "status"), "4");
    EXPECT_EQ(Field(processing, "status_checks"), "2024010501");
    EXPECT_EQ(timerEvents, QStringList{"start"});
    EXPECT_TRUE(shell.statusHistory.contains("Verifica status modificari vehicul eTransport automat"));
    EXPECT_FALSE(shell.busy);
    EXPECT_TRUE(shell.messages.isEmpty());
}

TEST_F(Status, ThePassStopsForALocalRequestAndRestsWhenNothingIsPending)
{
    UseBearer();
    const qint64 id = AddUploaded("5401", 2);
    const DatasetFilter filter = DatasetFilter().Like("numar_f", "%zzz%");
    dm->qFacturi.SetFilter(filter);
    dm->qFacturi.SetFiltered(true);
    main.pendingRequest = 100;
    CheckPendingStatuses(main);
    main.pendingRequest = 0;
    EXPECT_TRUE(emulator.Journal().empty());
    EXPECT_EQ(timerEvents, QStringList{"start"}) << "a pass stopped for a request is still re-armed";
    EXPECT_EQ(dm->qFacturi.FilterText(), filter.Text());
    EXPECT_TRUE(dm->qFacturi.Filtered());

    // The daily limit reached: the pass sends nothing and keeps ticking.
    timerEvents.clear();
    dm->db.Execute("update facturi set status_checks=2024010520 where id=:id", {{"id", id}});
    dm->qFacturi.Refresh();
    CheckPendingStatuses(main);
    EXPECT_TRUE(emulator.Journal().empty());
    EXPECT_EQ(timerEvents, QStringList{"start"});

    // Nothing pending: the timer is left off until the next folder scan.
    timerEvents.clear();
    dm->db.Execute("update facturi set status=3");
    CheckPendingStatuses(main);
    EXPECT_TRUE(timerEvents.isEmpty());
}

TEST_F(Status, TheTimerTickSkipsWhileBusy)
{
    UseBearer();
    AddUploaded("5501", 2);
    shell.busy = true;
    StatusTimerTick(main);
    EXPECT_TRUE(timerEvents.isEmpty());
    EXPECT_TRUE(emulator.Journal().empty());
    shell.busy = false;
    StatusTimerTick(main);
    EXPECT_EQ(timerEvents, QStringList({"stop", "start"}));
    EXPECT_EQ(Requests(kStatusPath).size(), 1u);
}

} // namespace
