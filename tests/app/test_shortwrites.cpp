// Files written onto a disk with some room left, but not enough: the system takes part of the
// write and says why only when asked again. Every place that writes a file names the system's
// cause, never "Unknown error".
#include <functional>
#include <memory>

#include <QDir>
#include <QFile>
#include <QWidget>

#include <gtest/gtest.h>

#include "anaf/httpclient.h"
#include "app/transporttab.h"
#include "cashregister/korvelredirect.h"
#include "documents/xlsxbook.h"
#include "etransport/confirmation.h"
#include "etransport/importdeclaration.h"
#include "etransport/kinds.h"
#include "etransport/upload.h"
#include "support/fulldisk.h"
#include "support/pdfbytes.h"
#include "support/pump.h"
#include "support/transportworld.h"
#include "tools/invoicetools.h"
#include "tools/javastandins.h"
#include "tools/toolarchive.h"

namespace {

// Upper bound in milliseconds for the cash register case, whose shell pipeline must finish writing
// 60 KB before the test reads its messages.
constexpr int kLongWaitMs = 60000;

// Joins the gtest fixture with TransportWorld, whose members dm, main, home, emulator and shell
// the cases below rely on.
class ShortWrites : public ::testing::Test, public TransportWorld
{
protected:
    // Runs before each test, putting the tools from standins::InstallTools into dm->AppFolder
    // ahead of any case that launches them.
    void SetUp() override { standins::InstallTools(dm->AppFolder); }

    // Writes the XML under the given name and imports it into dm->qAvize; on a failed import the
    // expectation prints dm->LastError and the result stays 0.
    qint64 Import(const QString& name, const QByteArray& xml)
    {
        qint64 id = 0;
        EXPECT_TRUE(ImportTransportXml(*dm, Write(name, xml), dm->qAvize, &id)) << dm->LastError.toStdString();
        return id;
    }
    // The newest row of the error journal.
    QString LastJournalRow()
    {
        // Rows with acces='Eroare' are the error journal; descending rowid with limit 1 takes the
        // newest, and an empty journal yields an empty string.
        return dm->db.Scalar("select tip from log where acces='Eroare' order by rowid desc limit 1").toString();
    }

    // Holds TIVRA_DOWNLOAD_BASE at an empty value while the fixture lives.
    EnvVar noDownloads{"TIVRA_DOWNLOAD_BASE", ""};
};

// A notification of about 60 KB: 300 kinds of goods.
QByteArray LargeNotification(const QString& number)
{
    // One goods element is a few hundred bytes, so 300 copies push the document past the 56 KB the
    // test asserts.
    const QString goods = QStringLiteral("<bunuriTransportate codScopOperatiune=\"101\" codTarifar=\"22030001\" "
                                         "denumireMarfa=\"Bere blondă Ștefănești, sticlă 0,5 l, bax de 12\" "
                                         "cantitate=\"100\" codUnitateMasura=\"KGM\" greutateNeta=\"600\" "
                                         "greutateBruta=\"650\" valoareLeiFaraTva=\"1234567890.12\"/>\n");
    QString body = TransportXml::NotificationBody(number);
    // Inserting the goods just before the partner element keeps them inside the notification body.
    body.replace(QStringLiteral("<partenerComercial"), goods.repeated(300) + QStringLiteral("<partenerComercial"));
    return TransportXml::Root(QStringLiteral("RO12345678"), body);
}

// `text` is `pattern` with `*` standing for a temporary file's name.
bool Matches(const QString& text, const QString& pattern)
{
    // Only the first star is a wildcard; a pattern without one must match exactly.
    const qsizetype star = pattern.indexOf(QLatin1Char('*'));
    if (star < 0)
        return text == pattern;
    const QString before = pattern.left(star);
    const QString after = pattern.mid(star + 1);
    return text.size() > before.size() + after.size() && text.startsWith(before) && text.endsWith(after);
}

} // namespace

TEST_F(ShortWrites, EveryPlaceNamesTheCause)
{
    const QByteArray large = LargeNotification(QStringLiteral("F-ȘTEFĂNEȘTI-000000012"));
    // Guarantees the declaration cannot fit into the 16 KB left on its disk.
    ASSERT_GT(large.size(), 56 * 1024);
    const qint64 declaration = Import(QStringLiteral("aviz mare.xml"), large);
    // A notification the authority has taken, to be confirmed; its details are long.
    const qint64 notification = Import(QStringLiteral("aviz.xml"), TransportXml::Notification("F1"));
    // Uploading the small notification gives it a uit, which the confirmation case sends later.
    dm->qAvize.LocateId(notification);
    ASSERT_EQ(UploadCurrentDeclaration(main, dm->qAvize), "ok");
    const QString uit = Column(notification, "uit").toString();
    // 1200 copies of a line of about 50 characters make details of roughly 60 KB, so the file the
    // tab writes for them cannot fit into 16 KB.
    dm->db.Execute("update avize set detalii=:d, stare='ok' where id=:id",
                   {{"d", QString(QStringLiteral("Detalii aviz Ștefănești SRL 1234567890,12 RON\n")).repeated(1200)},
                    {"id", notification}});
    dm->qAvize.Refresh();

    PdfBytesOptions pdfOptions;
    // 400 pages make a PDF over the 100 KB asserted next, far above any 16 KB room.
    pdfOptions.pages = 400;
    pdfOptions.text = "Factura F-STEFANESTI-000000012, total 1234567890,12 RON";
    const QByteArray pdf = PdfBytes(pdfOptions);
    ASSERT_GT(pdf.size(), 100 * 1024);
    const QString toolsZip = home.Path("instrumente.zip");
    // The tool archive carries the PDF bytes as the jar, so unpacking it writes more than 100 KB.
    TestHome::WriteFile(toolsZip,
                        standins::MakeZip({{QStringLiteral("06062024/DUKIntegrator.jar"), pdf, S_IFREG | 0644, true}}));
    // The emulator answers GET /arhiva with the same large bytes for the download case.
    emulator.Reply("GET", AuthorityEmulator::kApiHost, "/arhiva", EmulatorReply::Bytes(pdf, "application/zip"));
    const QString invoice = Write(QStringLiteral("f_many.xml"), "<Invoice/>");

    QWidget window;
    // pickView and showFile stand in for the user's choices; showFile records the path, so an
    // empty `shown` proves nothing was opened.
    ETransportTab* tab = new ETransportTab(main, &window, &window, &window);
    QString shown;
    tab->pickView = []() { return 1; };
    tab->showFile = [&](const QString& path) { shown = path; };
    window.show();
    tab->eTransportShow();

    // Each case runs its write on a small disk and compares the message it returns with `said`,
    // after which the folder must hold only `kept`.
    const struct Case
    {
        const char* place;
        QString folder;  // on a disk of its own with `room` KB left
        int room;        // a file smaller than a page either fits or not
        bool journalled; // what is said goes into the journal: the database must take it
        std::function<QString()> write;
        QString said;          // %1 the cause, * a temporary file's name
        QStringList kept = {}; // what stays in the folder
    } cases[] = {
        {"the declaration written back before its upload", Folder("Transmise"), 16, true,
         [&]() {
             // Uploading the large declaration first writes it back into Transmise; that write
             // fails and the journal's newest row carries the message.
             dm->qAvize.LocateId(declaration);
             UploadCurrentDeclaration(main, dm->qAvize);
             return LastJournalRow();
         },
         "Fisierul " + Folder("Transmise") + "/aviz mare.xml nu a putut fi scris: %1"},
        {"a PDF put beside its invoice", home.Path("facturi"), 16, false,
         [&]() {
             QString error;
             EXPECT_FALSE(PlacePdf(home.Path("facturi/F-ȘTEFĂNEȘTI-000000012.pdf"), pdf, error));
             return error;
         },
         "%1"},
        {"the validator's answer", home.Path("in/raspuns"), 16, true,
         [&]() {
             // The validator's verdict still comes back although its answer file cannot be
             // written.
             EXPECT_TRUE(ValidateInvoiceXml(*dm, invoice, true).startsWith("E0001 Valoare gresita in linia 1"));
             return LastJournalRow();
         },
         "Fisierul raspuns " + home.Path("in/raspuns/f_many.xml_raspuns.txt") + " nu a putut fi scris: %1"},
        {"the cash register's output file", home.Path("casa"), 16, false,
         [&]() {
             QStringList messages;
             TKorvelRedirect redirect;
             redirect.OnShowMessageX = [&](const QString& m) { messages << m; };
             redirect.RedirectOutputFile = home.Path("casa/bon.txt");
             // The shell pipes 61440 bytes (60 KB) of receipt text into bon.txt, well above the 16
             // KB left.
             EXPECT_TRUE(redirect.StartProcess(
                 "/bin/sh", QStringList{"-c", "yes 'Bon fiscal Ștefănești SRL 1234567890,12 RON' | head -c 61440"}));
             // Waits for the process to end, so all output has been tried before stopping it.
             EXPECT_TRUE(Pump(kLongWaitMs, [&]() { return !redirect.IsAlive(); }));
             redirect.StopProcess();
             return messages.join(QLatin1Char('|'));
         },
         "Fisierul " + home.Path("casa/bon.txt") + " nu a putut fi scris: %1", QStringList{"bon.txt"}},
        {"the details shown from the e-Transport tab", dm->TempFolder, 16, true,
         [&]() {
             shell.messages.clear();
             dm->qAvize.LocateId(notification);
             // With the details file unwritable nothing is shown, and the first message to the
             // user must equal the journal row.
             tab->Button16Click();
             EXPECT_TRUE(shown.isEmpty());
             EXPECT_EQ(LastJournalRow(), shell.messages.value(0));
             return shell.messages.join(QLatin1Char('|'));
         },
         "Fisierul " + dm->TempFolder + "/*.txt nu a putut fi scris: %1"},
        {"the confirmation of a notification", dm->TempFolder, 0, false,
         [&]() {
             // A room of 0 leaves no space even for the small .tmp file; a thrown exception's text
             // counts as the message.
             try {
                 return SendTransportConfirmation(main, uit, "12345678", "10", "Notificare_eTransport", "2");
             } catch (const std::exception& e) {
                 return QString::fromUtf8(e.what());
             }
         },
         "Fisierul " + dm->TempFolder + "/*.tmp nu a putut fi scris: %1"},
        {"a download written straight to its file", home.Path("descarcari"), 16, false,
         [&]() {
             HttpRequest request(CallLimit::kArchive);
             request.url = AuthorityEmulator::BaseUrl(AuthorityEmulator::kApiHost) + "/arhiva";
             request.replyFile = home.Path("descarcari/arhiva.zip");
             // The reply body goes straight into replyFile; errorText carries the failure prefixed
             // with that path.
             return HttpClient().Perform(request).errorText;
         },
         home.Path("descarcari/arhiva.zip") + ": %1"},
        {"a tool unpacked from its archive", home.Path("instrumente"), 16, false,
         [&]() { return ExtractToolArchive(toolsZip, home.Path("instrumente"), QStringLiteral("06062024")); },
         "%1: 06062024/DUKIntegrator.jar"},
        {"the trial write that looks for why a workbook failed", home.Path("excel"), 16, false,
         [&]() { return FolderWriteProblem(home.Path("excel")); }, "%1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.place);
        // Tries to give the folder a disk of its own, sized by the argument 256.
        FullDisk disk(c.folder, 256);
        // Without a disk of its own the file size limit holds every file, the database's too.
        if (!disk.Mounted() && c.journalled)
            continue;
        // Fills the disk until only c.room KB remain free.
        disk.FillLeaving(c.room);
        const QString said = c.write();
        // Frees the space right after the write, before the expectations and the next case.
        disk.Release();
        // A mounted disk runs out of room; otherwise the file size limit applies and the system
        // reports "File too large".
        const QString cause =
            disk.Mounted() ? QStringLiteral("No space left on device") : QStringLiteral("File too large");
        // arg fills %1 with the cause, while the star stays for Matches.
        const QString expected = QString(c.said).arg(cause);
        EXPECT_TRUE(Matches(said, expected))
            << "said:     " << said.toStdString() << "\nexpected: " << expected.toStdString();
        // kept defaults to empty, so only the cash register case may leave a file, bon.txt.
        EXPECT_EQ(disk.Entries(), c.kept) << "nothing half-written is left";
    }
}
