// The message list against the emulator over real TLS: the window, the paging, the rules of the
// three message kinds, error pages and the company loop.
#include "efactura/messagelist.h"

#include <QJsonDocument>

#include "efactura/invoicerows.h"
#include "efactura/roadfixture.h"
#include "storage/log.h"

using namespace road;

namespace {

const QString kListPath = QStringLiteral("/FCTEL/rest/listaMesajePaginatieFactura");

AnafReply::Message Msg(const QString& tip, const QString& index, const QString& id, const QString& cif = kSupplier,
                       const QString& when = QStringLiteral("202401151230"))
{
    return {when, cif, index, QStringLiteral("detalii ") + index, tip, id};
}

TEST(MessageList, WindowFromTheClock)
{
    // 2024-01-15 12:00 in Bucharest (UTC+2 in winter), one day.
    const QDateTime now(QDate(2024, 1, 15), QTime(12, 0));
    const MessageWindow one = MessageListWindow(now, 1);
    EXPECT_EQ(one.start, "1705226700000");
    EXPECT_EQ(one.end, "1705312500000");
    const MessageWindow none = MessageListWindow(now, 0);
    EXPECT_GT(none.start.toLongLong(), none.end.toLongLong());
    // Sixty days back from December cross the autumn change of the clocks: the window still
    // spans sixty days less ten minutes, never more than the authority accepts.
    const MessageWindow sixty = MessageListWindow(QDateTime(QDate(2024, 12, 13), QTime(12, 0)), 60);
    EXPECT_EQ(sixty.end.toLongLong() - sixty.start.toLongLong(), (60LL * 86400 - 600) * 1000);
}

TEST(MessageList, PageMembersAreReadAsText)
{
    const MessagePage page = ParseMessagePage(
        R"({"mesaje":[{"data_creare":202401151230,"cif":12345678,"id_solicitare":"5001","tip":"Factura Primita",)"
        R"("id":12345678901234567},{"tip":"ERORI FACTURA"}],"numar_total_pagini":3,"serial":"x"})");
    EXPECT_TRUE(page.hasMessages);
    EXPECT_EQ(page.totalPages, 3);
    ASSERT_EQ(page.messages.size(), 2u);
    EXPECT_EQ(page.messages[0].dataCreare, "202401151230");
    EXPECT_EQ(page.messages[0].cif, "12345678");
    EXPECT_EQ(page.messages[0].id, "12345678901234567");
    EXPECT_EQ(page.messages[1].idSolicitare, "");
    EXPECT_EQ(page.messages[1].detalii, "");

    const MessagePage garbage = ParseMessagePage("<html>busy</html>");
    EXPECT_FALSE(garbage.hasMessages);
    EXPECT_EQ(garbage.totalPages, -1);
    EXPECT_EQ(ParseMessagePage(R"({"eroare":"Nu exista mesaje","titlu":"Lista Mesaje"})").eroare, "Nu exista mesaje");
}

class Messages : public RoadTest
{
protected:
    void SetUp() override
    {
        RoadTest::SetUp();
        Clock::SetNowForTesting(QDateTime(QDate(2024, 1, 15), QTime(12, 0)));
        UseBearer();
    }
    QString Fetch(const QString& cif = kSupplier)
    {
        const MessageWindow window = MessageListWindow(Clock::Now(), 1);
        return FetchMessageList(main, window.start, window.end, cif);
    }
    // Scripted pages for the next fetch, in order.
    void Pages(const QList<QByteArray>& bodies)
    {
        for (const QByteArray& body : bodies)
            emulator.Reply("GET", kApi, P(kListPath), EmulatorReply::Json(body));
    }
    qint64 Count(const QString& where)
    {
        return dm->db.Scalar("select count(*) from facturi where " + where).toLongLong();
    }
    qint64 AddRow(int tip, const QString& index, int status, const QVariant& idAnaf = {}, int sters = 0)
    {
        const qint64 id = dm->db.Scalar("select coalesce(max(id),0)+1 from facturi").toLongLong();
        dm->db.Execute("insert into facturi (id,tip,cif,cifcl,idincarcare,status,id_anaf,sters,incarcat,detalii) "
                       "values (:id,:tip,12345678,12345678,:idx,:st,:anaf,:s,'2024-01-01 00:00:00','vechi')",
                       {{"id", id}, {"tip", tip}, {"idx", index}, {"st", status}, {"anaf", idAnaf}, {"s", sters}});
        dm->qFacturi.Refresh();
        dm->qFactPrimite.Refresh();
        return id;
    }
};

// Every page is fetched before any row is written; the received invoices then appear once.
TEST_F(Messages, AllPagesAreFetchedBeforeAnyRowIsWritten)
{
    service.SetPageSize(2);
    for (int i = 1; i <= 5; ++i)
        service.AddReceived(kSupplier, "999", Invoice(QString("P%1").arg(i)), Clock::Now().addSecs(-3600 * i),
                            QString::number(5100 + i));
    std::vector<qint64> rowsSeen;
    Database probe;
    probe.Open(home.DbPath());
    service.OnRequest([&](const QString& kind, const EmulatorRequest&) {
        if (kind == "lista")
            rowsSeen.push_back(probe.Scalar("select count(*) from facturi").toLongLong());
    });

    EXPECT_EQ(Fetch(), "ok");

    const auto sent = Requests(kListPath);
    ASSERT_EQ(sent.size(), 3u);
    for (int page = 1; page <= 3; ++page) {
        EXPECT_EQ(sent[size_t(page - 1)].QueryItem("pagina"), QString::number(page));
        EXPECT_EQ(sent[size_t(page - 1)].QueryItem("startTime"), "1705226700000");
        EXPECT_EQ(sent[size_t(page - 1)].QueryItem("endTime"), "1705312500000");
        EXPECT_EQ(sent[size_t(page - 1)].QueryItem("cif"), kSupplier);
    }
    EXPECT_EQ(rowsSeen, std::vector<qint64>({0, 0, 0}));
    EXPECT_EQ(Count("tip=1 and status=0 and sters=0"), 5);
    EXPECT_EQ(dm->qFactPrimite.RecordCount(), 5);
    EXPECT_EQ(GetConfigValue(*dm, "startTime12345678", ""), "1705312500000");
    // The page log: each reply as received, then the result.
    const QStringList log =
        QString::fromUtf8(TestHome::ReadFile(dm->TempFolder + "/listaMesajePaginatieFactura.tmp.log"))
            .split("\r\n", Qt::SkipEmptyParts);
    ASSERT_EQ(log.size(), 4);
    EXPECT_TRUE(log[0].contains("\"index_pagina_curenta\":1"));
    EXPECT_EQ(log[3], "ok");

    // The same window again adds nothing and keeps the received rows' status.
    dm->db.Execute("update facturi set status=3 where idincarcare='5101'");
    EXPECT_EQ(Fetch(), "ok");
    EXPECT_EQ(Count("tip=1 and sters=0"), 5);
    EXPECT_EQ(Count("tip=1 and status=3"), 1);
}

// The rules of the three kinds, on the rows the lists hold.
TEST_F(Messages, EachKindOfMessageChangesOnlyWhatItShould)
{
    const qint64 known = AddRow(1, "AB12", 3, "old");
    const qint64 deleted = AddRow(1, "5209", 0, "x", 1);
    const qint64 sentNoId = AddRow(0, "5301", 2);
    const qint64 sentWithId = AddRow(0, "5302", 3, "7777");
    const qint64 sentBlankId = AddRow(0, "5303", 2, "  ");

    const auto page = AnafReply::MessagePage(
        {Msg("FACTURA PRIMITA", "ab12", "3001", kCustomer, "202401151230"), Msg("Factura primita ", "5202", "3002"),
         Msg("factura primita", "5209", "3009"), Msg("FACTURA TRIMISA", "5301", "3011"),
         Msg("FACTURA TRIMISA", "5399", "3012"), Msg("ERORI FACTURA", "5301", "3021", kSupplier, "202401"),
         Msg("ERORI FACTURA", "5302", "3022"), Msg("ERORI FACTURA", "5303", "3023"), Msg("ALT MESAJ", "5400", "3030")},
        1, 1, 9, kSupplier);
    Pages({page});
    EXPECT_EQ(Fetch(), "ok");

    // Received: updated in place (status kept), added, a deleted row added again as new.
    EXPECT_EQ(Field(known, "status"), "3");
    EXPECT_EQ(Field(known, "id_anaf"), "3001");
    EXPECT_EQ(Field(known, "cifcl"), kCustomer);
    EXPECT_EQ(Field(known, "incarcat"), "2024-01-15 12:30:00");
    EXPECT_EQ(Field(known, "idincarcare"), "AB12");
    EXPECT_EQ(Count("tip=1 and sters=0 and idincarcare='5202' and status=0 and id_anaf='3002'"), 1);
    EXPECT_EQ(Count("tip=1 and sters=0 and idincarcare='5209'"), 1);
    EXPECT_EQ(Field(deleted, "id_anaf"), "x");
    // Sent: nothing added while other programs' invoices are not wanted; errors only without a download id.
    EXPECT_EQ(Count("tip=0 and idincarcare='5399'"), 0);
    EXPECT_EQ(Field(sentNoId, "status"), "4");
    EXPECT_EQ(Field(sentNoId, "id_anaf"), "3021");
    EXPECT_EQ(Field(sentNoId, "incarcat"), "2024-01-00 00:00:00");
    EXPECT_EQ(Field(sentWithId, "status"), "3");
    EXPECT_EQ(Field(sentWithId, "id_anaf"), "7777");
    EXPECT_EQ(Field(sentBlankId, "status"), "4");
    EXPECT_EQ(Count("idincarcare='5400'"), 0);

    // With the setting on, an invoice of another program becomes a sent row in 12, once.
    SetConfigValue(*dm, "descarca_facturi_alte_programe", "True");
    Pages({page, page});
    EXPECT_EQ(Fetch(), "ok");
    EXPECT_EQ(Fetch(), "ok");
    EXPECT_EQ(Count("tip=0 and sters=0 and idincarcare='5399' and status=12 and id_anaf='3012' and cif=12345678"), 1);
    EXPECT_EQ(Count("tip=0 and idincarcare='5301'"), 1);
    EXPECT_EQ(Count("tip=1 and sters=0"), 3);
}

// Error pages, pages that are not JSON, a page cut off, and an empty last page.
TEST_F(Messages, BadPagesAreReportedAndTheRestIsApplied)
{
    const auto page = [](int n, int total) {
        return AnafReply::MessagePage({Msg("FACTURA PRIMITA", QString::number(5500 + n), QString::number(3500 + n))}, n,
                                      total, total, kSupplier);
    };
    // "eroare" alone: the text, nothing written.
    Pages({AnafReply::JsonError("Nu exista mesaje in intervalul selectat", "Lista Mesaje")});
    EXPECT_EQ(Fetch(), "Nu exista mesaje in intervalul selectat");
    EXPECT_EQ(Count("tip=1"), 0);

    // A page that is not JSON between two good ones.
    Pages({page(1, 3), "<html>Service Unavailable</html>", page(3, 3)});
    EXPECT_EQ(Fetch(), "Lista de mesaje pentru 12345678, pagina 2: raspunsul nu este JSON");
    EXPECT_EQ(LogRows("Eroare").last(), "Lista de mesaje pentru 12345678, pagina 2: raspunsul nu este JSON");
    EXPECT_EQ(Count("tip=1 and idincarcare in ('5501','5503')"), 2);

    // Page 2 cut off: the error is reported and page 1 is applied.
    EmulatorReply cut = EmulatorReply::Json(page(2, 2));
    cut.dropAfterBytes = 10;
    emulator.Reply("GET", kApi, P(kListPath), EmulatorReply::Json(page(4, 2)));
    emulator.Reply("GET", kApi, P(kListPath), cut);
    const QString result = Fetch();
    EXPECT_NE(result, "ok");
    EXPECT_EQ(Count("tip=1 and idincarcare='5504'"), 1);

    // A reply without a total ends the fetching after page 1.
    emulator.ClearJournal();
    Pages({R"({"mesaje":[]})"});
    EXPECT_EQ(Fetch(), "ok");
    EXPECT_EQ(Requests(kListPath).size(), 1u);
    // A blank last page drops the pages before it.
    Pages({page(6, 2), ""});
    EXPECT_EQ(Fetch(), "Lista de mesaje pentru 12345678, pagina 2: raspunsul nu este JSON");
    EXPECT_EQ(Count("idincarcare='5506'"), 0);
}

TEST_F(Messages, NoRequestForAnEmptyWindowOrAnUnusableTaxCode)
{
    const MessageWindow empty = MessageListWindow(Clock::Now(), 0);
    EXPECT_EQ(FetchMessageList(main, empty.start, empty.end, kSupplier), "ok");
    EXPECT_EQ(GetConfigValue(*dm, "startTime", ""), empty.end);
    EXPECT_EQ(FetchMessageList(main, empty.start, empty.end, " "), "C.I.F. incomplet!!!");
    const MessageWindow day = MessageListWindow(Clock::Now(), 1);
    EXPECT_TRUE(FetchMessageList(main, day.start, day.end, "123&x=1").startsWith("C.I.F. invalid!!!"));
    EXPECT_TRUE(emulator.Journal().empty());
    EXPECT_FALSE(QFile::exists(dm->TempFolder + "/listaMesajePaginatieFactura.tmp.log"));

    SetConfigValue(*dm, "eFzile", "x");
    EXPECT_EQ(MessageListDays(*dm, "1"), 1);
    SetConfigValue(*dm, "eFzile", "0");
    MessageListCommand(main);
    EXPECT_TRUE(emulator.Journal().empty());
    EXPECT_TRUE(shell.messages.isEmpty());
}

// The button shows every company's failure; the synchronisation shows nothing; both put the
// lists' filters back and stop before the next company when a local request is pending.
TEST_F(Messages, TheCompanyLoopReportsPerCompanyAndStopsForALocalRequest)
{
    service.AddReceived(kCustomer, kSupplier, Invoice("X1"), Clock::Now().addSecs(-7200), "5601");
    const DatasetFilter filter = DatasetFilter().Like("partener", "%zz%", true);
    dm->qFactPrimite.SetFilter(filter);
    dm->qFactPrimite.SetFiltered(true);

    // The synchronisation: sixty days unless set, nothing shown.
    CheckNewMessages(main);
    EXPECT_TRUE(shell.messages.isEmpty());
    ASSERT_EQ(Requests(kListPath).size(), 2u);
    EXPECT_EQ(Requests(kListPath)[0].QueryItem("startTime"), MessageListWindow(Clock::Now(), 60).start);
    EXPECT_EQ(Count("tip=1 and idincarcare='5601' and cifcl=87654321"), 1);
    EXPECT_EQ(dm->qFactPrimite.FilterText(), filter.Text());
    EXPECT_EQ(dm->qFactPrimite.RecordCount(), 0);

    // The button: each company's failure, shown together; the received invoice stays listed once.
    MessageListCommand(main);
    EXPECT_EQ(shell.messages, QStringList{"Eroare pentru cif 12345678\nNu exista mesaje in intervalul selectat"});
    EXPECT_EQ(Count("tip=1 and idincarcare='5601'"), 1);
    EXPECT_EQ(LogRows("log"), QStringList{"Actualizare"});
    EXPECT_FALSE(shell.busy);

    emulator.ClearJournal();
    main.pendingRequest = 3;
    CheckNewMessages(main);
    main.pendingRequest = 0;
    EXPECT_TRUE(emulator.Journal().empty());
    shell.busy = true;
    MessageListCommand(main);
    EXPECT_TRUE(emulator.Journal().empty());
}

} // namespace
