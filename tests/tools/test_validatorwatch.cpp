// The validator writes its answers inside the watched invoice folder: with the real debounced
// folder watcher driving the scan, those writes must settle instead of feeding rescans for good.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include "common/maincontext.h"
#include "efactura/intake.h"
#include "platform/folderwatcher.h"
#include "storage/config.h"
#include "storage/tdm.h"
#include "support/recordingshell.h"
#include "support/testenv.h"
#include "tools/javastandins.h"

using namespace standins;

namespace {

// Pumping lets the window's events in, as the real window does: watcher events that arrive
// during a scan find the system busy.
class PumpingShell : public RecordingShell
{
public:
    void ProcessMessages() override
    {
        RecordingShell::ProcessMessages();
        QCoreApplication::processEvents();
    }
};

QByteArray InvoiceXml(const QString& number, const QString& supplier = QStringLiteral("RO12345678"))
{
    return QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<Invoice xmlns="urn:oasis:names:specification:ubl:schema:xsd:Invoice-2" xmlns:cac="urn:oasis:names:specification:ubl:schema:xsd:CommonAggregateComponents-2" xmlns:cbc="urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2">
  <cbc:ID>%1</cbc:ID>
  <cbc:IssueDate>2026-11-30</cbc:IssueDate>
  <cbc:InvoiceTypeCode>380</cbc:InvoiceTypeCode>
  <cac:AccountingSupplierParty><cac:Party>
    <cac:PartyTaxScheme><cbc:CompanyID>%2</cbc:CompanyID><cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme></cac:PartyTaxScheme>
    <cac:PartyLegalEntity><cbc:RegistrationName>Furnizor</cbc:RegistrationName></cac:PartyLegalEntity>
  </cac:Party></cac:AccountingSupplierParty>
  <cac:AccountingCustomerParty><cac:Party>
    <cac:PartyTaxScheme><cbc:CompanyID>RO87654321</cbc:CompanyID><cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme></cac:PartyTaxScheme>
    <cac:PartyLegalEntity><cbc:RegistrationName>Client</cbc:RegistrationName></cac:PartyLegalEntity>
  </cac:Party></cac:AccountingCustomerParty>
  <cac:TaxTotal><cbc:TaxAmount currencyID="RON">19.00</cbc:TaxAmount>
    <cac:TaxSubtotal><cbc:TaxableAmount currencyID="RON">100.00</cbc:TaxableAmount><cbc:TaxAmount currencyID="RON">19.00</cbc:TaxAmount>
      <cac:TaxCategory><cbc:ID>S</cbc:ID><cbc:Percent>19</cbc:Percent><cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme></cac:TaxCategory>
    </cac:TaxSubtotal></cac:TaxTotal>
</Invoice>
)")
        .arg(number, supplier)
        .toUtf8();
}

TEST(ValidatorWithFolderWatcher, AnswerFilesSettleAfterABoundedNumberOfScans)
{
    TestHome home;
    const QString runLog = home.Path(QStringLiteral("validator-runs.txt"));
    EnvVar logVar("STANDIN_LOG", runLog.toUtf8());
    EnvVar noBase("TIVRA_DOWNLOAD_BASE", "");
    PumpingShell shell;
    Tdm dm({}, shell, home.Root());
    InstallTools(dm.AppFolder);
    const QString watched = home.Path(QStringLiteral("watched"));
    QDir().mkpath(watched);
    SetConfigValue(dm, QStringLiteral("eFPath"), watched);
    dm.db.Execute(QStringLiteral("insert into cifuri (cif, nume) values (12345678, 'Furnizor')"));
    MainContext main;
    main.dm = &dm;
    main.shell = &shell;

    FolderWatcher watcher(QStringLiteral("*.*"));
    watcher.SetSettleMs(100);
    QObject::connect(&watcher, &FolderWatcher::Changed, [&] { eFactNotifChanged(main); });
    watcher.Start(watched);

    TestHome::WriteFile(watched + QStringLiteral("/w1.xml"), InvoiceXml(QStringLiteral("W1")));
    TestHome::WriteFile(watched + QStringLiteral("/w_reject1.xml"), InvoiceXml(QStringLiteral("W2")));
    TestHome::WriteFile(watched + QStringLiteral("/w_reject2.xml"), InvoiceXml(QStringLiteral("W3")));

    // Run the event loop until no scan has started for two seconds (at most twenty seconds).
    const auto scans = [&] {
        return int(shell.statusHistory.count(QStringLiteral("Verificare fisiere noi eFactura din folder")));
    };
    QElapsedTimer total;
    total.start();
    QElapsedTimer quiet;
    quiet.start();
    int seen = 0;
    while (total.elapsed() < 20000 && (seen == 0 || quiet.elapsed() < 2000)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);
        if (scans() != seen) {
            seen = scans();
            quiet.restart();
        }
    }
    EXPECT_GE(seen, 1);
    EXPECT_LE(seen, 4);
    EXPECT_EQ(RunLog(runLog).size(), 5) << "the good file once, each rejected file twice";
    EXPECT_EQ(dm.db.Scalar(QStringLiteral("select count(*) from facturi where tip=0 and status=1")).toInt(), 1);
    EXPECT_EQ(shell.notifications.size(), 2);
}

} // namespace
