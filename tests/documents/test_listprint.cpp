// "Tiparire lista": the summary repair of the list's rows, the rows and order handed to the
// preview, and the list's view put back on every outcome.
#include "documents/listprint.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "anaf/maincontext.h"
#include "storage/filestore.h"
#include "support/ublfixture.h"
#include "reportfixture.h"

namespace {

class ListPrint : public ::testing::Test
{
protected:
    void SetUp() override
    {
        main.dm = &f.dm;
        hooks.bindGrid = [this](bool attach) { bindings << (attach ? "attach" : "detach"); };
        hooks.preview = [this](const QString& name, Dataset& list) {
            templates << name;
            busyDuringPreview = f.shell.busy;
            transactionDuringPreview = f.dm.db.TransactionDepth();
            for (int r = 0; r < list.RecordCount(); ++r)
                printed << list.Value(r, "numar_f").toString();
        };
    }

    // A stored copy of an invoice file, as the intake keeps it.
    qint64 Store(const QString& number, const QString& type = QStringLiteral("380"), const QString& currency = "RON")
    {
        QByteArray xml = InvoiceXml(number);
        xml.replace("<cbc:InvoiceTypeCode>380", "<cbc:InvoiceTypeCode>" + type.toUtf8());
        xml.replace("currencyID=\"RON\"", "currencyID=\"" + currency.toUtf8() + "\"");
        xml.replace("</cbc:InvoiceTypeCode>", "</cbc:InvoiceTypeCode><cbc:DocumentCurrencyCode>" + currency.toUtf8() +
                                                  "</cbc:DocumentCurrencyCode>");
        const QString path = f.home.Path("xml/" + number + ".xml");
        TestHome::WriteFile(path, xml);
        return StoreFile(f.dm, path);
    }

    void Row(int id, int tip, const QVariant& number, const QVariant& date, const QVariant& partner, double net,
             const QVariant& partnerCode, qint64 file, const QString& currency = "RON")
    {
        f.dm.db.Execute("insert into facturi (id,tip,idfisier,cif,cifcl,data_f,numar_f,cod,partener,moneda,total0,"
                        "vftva19,vtva19,vftva9,vtva9,vftva5,vtva5,status,sters,adaugat) values (:id,:tip,:file,"
                        ":cif,:cifcl,:d,:n,'380',:p,:m,0,:net,0,0,0,0,0,3,0,'2024-01-01 10:00:00')",
                        {{"id", id},
                         {"tip", tip},
                         {"file", file},
                         {"cif", tip == 1 ? partnerCode : QVariant(12345678)},
                         {"cifcl", tip == 0 ? partnerCode : QVariant(12345678)},
                         {"d", date},
                         {"n", number},
                         {"p", partner},
                         {"m", currency},
                         {"net", net}});
    }

    QVariant Column(int id, const char* column)
    {
        return f.dm.db.Scalar(QStringLiteral("select %1 from facturi where id=:id").arg(column), {{"id", id}});
    }

    ReportFixture f;
    MainContext main;
    ListPrintHooks hooks;
    QStringList bindings;
    QStringList templates;
    QStringList printed;
    bool busyDuringPreview = false;
    int transactionDuringPreview = -1;
};

} // namespace

TEST_F(ListPrint, RepairsIncompleteSentRowsThenPrintsDatedRowsInOrder)
{
    // Complete rows are left alone; a partner code of 13 characters, zero nets, a missing number
    // or a self-billed invoice are read again from the stored file.
    Row(1, 0, "B-2", "2024-02-01", "Pastrat SRL", 10, "123456789012", Store("B-2"));
    Row(2, 0, "A-1", "2024-02-01", "Pastrat SRL", 10, "RO12345678901", Store("A-1"));
    Row(3, 0, "Z-9", "2024-01-15", "Zero SRL", 0, 40000001, Store("Z-9", "380", "EUR"));
    Row(4, 0, QVariant(), "2024-03-01", "Fara numar SRL", 10, 40000002, Store("C-3"));
    Row(5, 0, "AUTO-5", "2024-02-02", QVariant(), 10, 40000003, Store("AUTO-5", "389"));
    // No date and no stored file: nothing to repair it from, and it is not printed.
    Row(6, 0, "X-6", QVariant(), "Fara data SRL", 10, 40000004, 0);
    Row(7, 0, "Y-7", "", "Data goala SRL", 10, 40000005, 0);
    f.dm.qFacturi.Refresh();
    f.dm.qFacturi.SetSort({{"partener", true}});
    const std::vector<SortKey> sortBefore = f.dm.qFacturi.Sort();
    const QString filterBefore = f.dm.qFacturi.FilterText();
    const bool filteredBefore = f.dm.qFacturi.Filtered();
    f.dm.qFactPrimite.SetSort({{"numar_f", true}});

    PrintInvoiceList(main, true, hooks);

    EXPECT_EQ(templates, QStringList{"FacturiTransmise.fr3"});
    // Currency, then date, then number, by the repaired values (the files are dated 2026-11-30);
    // only rows with a date.
    EXPECT_EQ(printed, (QStringList{"Z-9", "B-2", "A-1", "AUTO-5", "C-3"}));
    EXPECT_TRUE(busyDuringPreview);
    EXPECT_EQ(transactionDuringPreview, 0); // the repairs are committed before the preview
    EXPECT_EQ(bindings, (QStringList{"detach", "attach"}));

    EXPECT_EQ(Column(1, "partener").toString(), "Pastrat SRL");
    EXPECT_EQ(Column(1, "cifcl").toLongLong(), 123456789012);
    EXPECT_EQ(Column(2, "cifcl").toLongLong(), 87654321); // replaced from the file
    EXPECT_EQ(Column(2, "partener").toString(), "Client");
    EXPECT_EQ(Column(3, "vftva19").toDouble(), 100.0);
    EXPECT_EQ(Column(3, "moneda").toString(), "EUR");
    EXPECT_EQ(Column(4, "numar_f").toString(), "C-3");
    EXPECT_EQ(Column(5, "partener").toString(), "Furnizor"); // self-billed: the supplier
    EXPECT_TRUE(Column(6, "data_f").isNull());

    // The list is as it was; the other list was not touched.
    EXPECT_FALSE(f.shell.busy);
    EXPECT_EQ(f.dm.qFacturi.Sort().size(), sortBefore.size());
    EXPECT_EQ(f.dm.qFacturi.Sort().front().field, "partener");
    EXPECT_EQ(f.dm.qFacturi.FilterText(), filterBefore);
    EXPECT_EQ(f.dm.qFacturi.Filtered(), filteredBefore);
    EXPECT_EQ(f.dm.qFacturi.RecordCount(), 7);
    EXPECT_EQ(f.dm.qFactPrimite.Sort().front().field, "numar_f");
    EXPECT_EQ(f.shell.busyChanges, (QList<int>{7, -1}));
}

TEST_F(ListPrint, ReceivedListTakesTheSupplierAndHonoursTheUsersFilter)
{
    Row(1, 1, "F-1", "2024-02-01", QVariant(), 10, 40000001, Store("F-1"));
    Row(2, 1, "F-2", "2024-02-02", "Altul SRL", 10, 40000002, Store("F-2"));
    f.dm.qFactPrimite.Refresh();
    f.dm.qFactPrimite.SetFilter(DatasetFilter().Like("numar_f", "%-1"));
    f.dm.qFactPrimite.SetFiltered(true);

    PrintInvoiceList(main, false, hooks);

    EXPECT_EQ(templates, QStringList{"FacturiPrimite.fr3"});
    EXPECT_EQ(printed, QStringList{"F-1"});
    EXPECT_EQ(Column(1, "partener").toString(), "Furnizor");
    EXPECT_EQ(Column(1, "cif").toLongLong(), 12345678); // the supplier's code from the file
    EXPECT_EQ(f.dm.qFactPrimite.FilterText(), "numar_f like '%-1'");
    EXPECT_EQ(f.dm.qFactPrimite.RecordCount(), 1);
}

TEST_F(ListPrint, NothingDatedShowsNoPreviewAndBusyDoesNothing)
{
    Row(1, 0, "X-1", QVariant(), "Fara data", 10, 40000001, 0);
    f.dm.qFacturi.Refresh();
    PrintInvoiceList(main, true, hooks);
    EXPECT_TRUE(templates.isEmpty());
    EXPECT_TRUE(f.shell.messages.isEmpty());
    EXPECT_EQ(bindings, (QStringList{"detach", "attach"}));

    bindings.clear();
    f.shell.BeginBusy(1);
    PrintInvoiceList(main, true, hooks);
    EXPECT_TRUE(bindings.isEmpty());
    EXPECT_TRUE(f.shell.busy);
}

TEST_F(ListPrint, PendingLocalRequestStopsTheRepairButNotThePreview)
{
    Row(1, 0, "Z-1", "2024-01-01", "Zero SRL", 0, 40000001, Store("Z-1"));
    f.dm.qFacturi.Refresh();
    main.pendingRequest = 1;
    PrintInvoiceList(main, true, hooks);
    EXPECT_EQ(Column(1, "vftva19").toDouble(), 0.0);
    EXPECT_EQ(printed, QStringList{"Z-1"});
}

TEST_F(ListPrint, FailuresPutEverythingBack)
{
    for (int i = 1; i <= 3; ++i)
        Row(i, 0, QStringLiteral("Z-%1").arg(i), "2024-01-01", "Zero SRL", 0, 40000001,
            Store(QStringLiteral("Z-%1").arg(i)));
    f.dm.qFacturi.Refresh();
    f.dm.qFacturi.SetSort({{"numar_f", true}});

    // A write that fails inside the repair loop.
    f.dm.db.Execute("create trigger refuz before update on facturi when new.numar_f='Z-2' "
                    "begin select raise(abort, 'scriere refuzata'); end");
    EXPECT_THROW(PrintInvoiceList(main, true, hooks), DbError);
    EXPECT_EQ(f.dm.db.TransactionDepth(), 0);
    EXPECT_FALSE(f.shell.busy);
    EXPECT_EQ(bindings, (QStringList{"detach", "attach"}));
    EXPECT_EQ(f.dm.qFacturi.Sort().front().field, "numar_f");
    EXPECT_TRUE(templates.isEmpty());
    // The failed chunk is taken back whole.
    EXPECT_EQ(Column(1, "vftva19").toDouble(), 0.0);
    f.dm.db.Execute("drop trigger refuz");

    // A preview that fails.
    bindings.clear();
    hooks.preview = [](const QString&, Dataset&) { throw std::runtime_error("previzualizare"); };
    EXPECT_THROW(PrintInvoiceList(main, true, hooks), std::runtime_error);
    EXPECT_FALSE(f.shell.busy);
    EXPECT_EQ(bindings, (QStringList{"detach", "attach"}));
    EXPECT_EQ(f.dm.qFacturi.Sort().front().field, "numar_f");
    EXPECT_EQ(f.dm.qFacturi.FilterText(), "status<=11");
    EXPECT_EQ(Column(1, "vftva19").toDouble(), 100.0); // committed before the preview
}

// Repaired rows that the user's filter no longer shows leave the list one after the other; every
// row that needs the repair is still read again, and no other.
TEST_F(ListPrint, RowsLeavingTheFilteredListAreRepairedInTurn)
{
    Row(1, 0, "F-1", "2024-01-01", "Unu SRL", 0, 40000001, Store("F-1"));
    Row(2, 0, "F-2", "2024-01-02", "Doi SRL", 0, 40000002, Store("F-2"));
    Row(3, 0, "F-3", "2024-01-03", "Trei SRL", 10, 40000003, Store("F-3"));
    Row(4, 0, "F-4", "2024-01-04", "Patru SRL", 0, 40000004, Store("F-4"));
    f.dm.qFacturi.Refresh();
    f.dm.qFacturi.ApplyFilter(DatasetFilter().Like("partener", "%SRL%", true));

    PrintInvoiceList(main, true, hooks);

    // The file names the customer "Client": rows 1, 2 and 4 left the list, row 3 needed nothing.
    for (int id : {1, 2, 4}) {
        EXPECT_EQ(Column(id, "partener").toString(), "Client") << id;
        EXPECT_EQ(Column(id, "vftva19").toDouble(), 100.0) << id;
    }
    EXPECT_EQ(Column(3, "partener").toString(), "Trei SRL");
    EXPECT_EQ(Column(3, "vftva19").toDouble(), 10.0);
    EXPECT_EQ(printed, QStringList{"F-3"});
    EXPECT_EQ(f.dm.qFacturi.RecordCount(), 1);
}

// Closing the preview gives the list back as it stands in memory, in its own order: it is not
// read from the database again (a change made there meanwhile shows at the next refresh).
TEST_F(ListPrint, TheListIsGivenBackWithoutBeingReadAgain)
{
    Row(1, 0, "F-1", "2024-03-01", "Alfa SRL", 10, 40000001, 0);
    Row(2, 0, "F-2", "2024-01-01", "Beta SRL", 10, 40000002, 0);
    Row(3, 0, "F-3", "2024-02-01", "Gama SRL", 0, 40000003, Store("F-3")); // repaired: dated 2026-11-30
    f.dm.qFacturi.Refresh();
    ASSERT_TRUE(f.dm.qFacturi.LocateId(2));
    hooks.preview = [this](const QString&, Dataset&) {
        f.dm.db.Execute("update facturi set partener='Schimbat' where id=1");
    };

    PrintInvoiceList(main, true, hooks);

    Dataset& list = f.dm.qFacturi;
    QStringList order;
    for (int r = 0; r < list.RecordCount(); ++r)
        order << list.Value(r, "numar_f").toString();
    // The list's own order (newest date first) with the repaired row in its new place.
    EXPECT_EQ(order, (QStringList{"F-3", "F-1", "F-2"}));
    EXPECT_EQ(list.Value(1, "partener").toString(), "Alfa SRL");
    EXPECT_EQ(list.AsInt("id"), 2); // the row that was current
    list.Refresh();
    EXPECT_EQ(list.Value(1, "partener").toString(), "Schimbat");
}

// The repair test's partner code of 13 characters or more, by every kind of cell the column holds
// (whole numbers, negative ones, reals, texts with and without diacritics, none): as its text.
TEST_F(ListPrint, PartnerCodeLengthByEveryKindOfCell)
{
    const struct
    {
        QVariant code;
        bool repaired;
    } cases[] = {
        {QVariant(), false},
        {123456789012LL, false},
        {1234567890123LL, true},
        {-12345678901LL, false},
        {-123456789012LL, true},
        {"RO1234567890", false},
        {"RO12345678901", true},
        {QStringLiteral("ȘĂ1234567890"), false},
        {QStringLiteral("ȘĂ12345678901"), true},
        {12.5, false},
        {123456789012.5, true},
    };
    int id = 0;
    for (const auto& c : cases)
        Row(++id, 0, "N-1", "2024-01-01", "Pastrat SRL", 10, c.code, 0);
    Dataset& list = f.dm.qFacturi;
    list.Refresh();
    list.SetSort({{"id", false}});
    const SummaryCheck check(list, "cifcl");
    const std::vector<std::uint8_t> every = check.EveryRow();
    ASSERT_EQ(every.size(), std::size(cases));
    for (int r = 0; r < list.RecordCount(); ++r) {
        const QString text = list.AsString(r, list.FieldIndex("cifcl"));
        EXPECT_EQ(check.NeedsRepair(r), cases[r].repaired) << text.toStdString();
        EXPECT_EQ(every[size_t(r)] != 0, cases[r].repaired) << text.toStdString();
        EXPECT_EQ(text.size() > 12, cases[r].repaired) << text.toStdString();
    }
}
