// The exports of the invoice lists on a real database and folder tree: the spreadsheet of each
// list, the XML copies (folder tree, names, summary repair, index notes, PDFs merged per
// folder) and the ZIP copies, with their questions, their stop for a pending local request and
// their failures.
#include "documents/listexports.h"

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>

#include <gtest/gtest.h>

#include "anaf/maincontext.h"
#include "packageread.h"
#include "storage/filestore.h"
#include "storage/log.h"
#include "storage/tdm.h"
#include "support/fulldisk.h"
#include "support/recordingshell.h"
#include "support/testenv.h"
#include "support/ublfixture.h"
#include "tools/javastandins.h"

using namespace standins;

namespace {

const QString kAttention = QStringLiteral("ATENTIE!|");

// A recording shell whose busy bar can raise a local request after some rows.
class SteppingShell : public RecordingShell
{
public:
    void StepIt() override
    {
        RecordingShell::StepIt();
        if (onStep)
            onStep(position);
    }
    std::function<void(int)> onStep;
};

QStringList FilesUnder(const QString& folder)
{
    QStringList files;
    const QDir root(folder);
    for (const QFileInfo& info :
         root.entryInfoList(QDir::Files | QDir::Hidden | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        if (info.isDir())
            for (const QString& inner : FilesUnder(info.filePath()))
                files << info.fileName() + QLatin1Char('/') + inner;
        else
            files << info.fileName();
    }
    std::sort(files.begin(), files.end());
    return files;
}

void WritePdf(const QString& path, int pages)
{
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A6));
    QPainter painter(&writer);
    for (int i = 1; i <= pages; ++i) {
        if (i > 1)
            writer.newPage();
        painter.drawText(QPointF(200, 400), QString::number(i));
    }
}

int PageCount(const QString& pdf)
{
    QProcess qpdf;
    qpdf.start(QStringLiteral("qpdf"), {QStringLiteral("--show-npages"), pdf});
    qpdf.waitForFinished(60000);
    return qpdf.exitCode() == 0 ? QString::fromUtf8(qpdf.readAllStandardOutput()).trimmed().toInt() : -1;
}

class ListExportTest : public ::testing::Test
{
protected:
    EnvVar noDownloads{"TIVRA_DOWNLOAD_BASE", ""};
    TestHome home;
    SteppingShell shell;
    Tdm dm{{}, shell, home.Root()};
    MainContext main;

    void SetUp() override
    {
        main.dm = &dm;
        QDir().mkpath(Out());
        dm.db.Execute(QStringLiteral("insert into cifuri (cif, nume) values (12345678, 'Alfa Prod')"));
    }

    QString Out(const QString& relative = QString()) const
    {
        return home.Path(QStringLiteral("out")) + (relative.isEmpty() ? QString() : QLatin1Char('/') + relative);
    }

    qint64 Store(const QString& name, const QByteArray& xml)
    {
        const QString path = home.Path(QStringLiteral("in/") + name + QStringLiteral(".xml"));
        TestHome::WriteFile(path, xml);
        return StoreFile(dm, path);
    }

    // One invoice row: a complete sent invoice unless `columns` says otherwise.
    void Invoice(const QVariantMap& columns)
    {
        QVariantMap row{{"tip", 0},          {"sters", 0},        {"status", 1},
                        {"cif", 12345678},   {"cifcl", 87654321}, {"data_f", "2024-03-15"},
                        {"numar_f", "FV 1"}, {"cod", "380"},      {"partener", "Client SRL"},
                        {"moneda", "RON"},   {"total0", 0},       {"vftva19", 100},
                        {"vtva19", 19},      {"vftva9", 0},       {"vtva9", 0},
                        {"vftva5", 0},       {"vtva5", 0}};
        for (auto it = columns.begin(); it != columns.end(); ++it)
            row.insert(it.key(), it.value());
        QStringList names, params;
        for (auto it = row.begin(); it != row.end(); ++it) {
            names << it.key();
            params << QLatin1Char(':') + it.key();
        }
        dm.db.Execute(QStringLiteral("insert into facturi (%1) values (%2)").arg(names.join(','), params.join(',')),
                      row);
    }

    void Reload()
    {
        dm.qFacturi.Refresh();
        dm.qFactPrimite.Refresh();
    }

    QVariant Column(int id, const QString& column)
    {
        return dm.db.Scalar(QStringLiteral("select %1 from facturi where id=:id").arg(column), {{"id", id}});
    }

    QStringList LogRows(const QString& category)
    {
        QStringList texts;
        for (const SqlRow& row : dm.db.Select(QStringLiteral("select tip from log where acces=:a"), {{"a", category}}))
            texts << row.Value(QStringLiteral("tip")).toString();
        return texts;
    }

    // The answers to the three questions of the XML copy and the PDF questions that follow.
    void Answers(std::initializer_list<bool> answers) { shell.yesNoAnswers.assign(answers); }
};

// --- the spreadsheet of a list ---------------------------------------------------------------

TEST_F(ListExportTest, SpreadsheetHoldsTheRowsTheListShowsUnderItsTitles)
{
    Invoice({{"id", 1}, {"numar_f", "FV 1"}, {"partener", "Alfa Client"}, {"data_f", "2024-03-15"}});
    Invoice({{"id", 2}, {"numar_f", "FV 2"}, {"partener", "Beta Client"}, {"data_f", "2024-03-16"}});
    Invoice({{"id", 3}, {"numar_f", "FV 3"}, {"partener", "Alfa Doi"}, {"data_f", "2024-03-17"}});
    Invoice({{"id", 4}, {"numar_f", "FV 4"}, {"status", 12}}); // another program's: not listed
    Invoice({{"id", 5}, {"tip", 1}, {"cif", 40000001}, {"cifcl", 12345678}, {"numar_f", "P 1"}});
    Reload();
    // The list narrowed by a filter box, the grid on its last row.
    dm.qFacturi.SetFilter(DatasetFilter().LessEq("status", 11).Like("partener", "%Alfa%", true));
    dm.qFacturi.SetRecNo(1);

    struct Case
    {
        InvoiceListKind kind;
        Dataset& list;
        QStringList numbers;
        QString title6, title9;
    };
    for (const Case& c : {Case{InvoiceListKind::Sent, dm.qFacturi, {"FV 3", "FV 1"}, "Data adaugare", "Partener"},
                          Case{InvoiceListKind::Received, dm.qFactPrimite, {"P 1"}, "Data descarcare", "Furnizor"}}) {
        SCOPED_TRACE(c.title9.toStdString());
        shell.busyChanges.clear();
        shell.messages.clear();
        const QString target = Out(c.title9 + QStringLiteral(".ods"));
        shell.pathAnswers = {target};
        ExportInvoiceListToOds(main, c.kind);

        ASSERT_EQ(shell.saveRequests.size() > 0, true);
        EXPECT_EQ(shell.saveRequests.last().name, QStringLiteral("sdODS"));
        EXPECT_EQ(shell.saveRequests.last().filter, QStringLiteral("Open document spreadsheet (*.ods)"));
        EXPECT_EQ(shell.saveRequests.last().defaultSuffix, QStringLiteral("ods"));
        EXPECT_TRUE(shell.saveRequests.last().confirmOverwrite);
        EXPECT_EQ(shell.status, QStringLiteral("Export date in fisier ODS"));
        EXPECT_EQ(shell.messages, QStringList{"Export incheiat!!!"});
        EXPECT_EQ(shell.busyChanges, QList<int>({1, int(c.numbers.size()), -1}));
        EXPECT_EQ(shell.position, c.numbers.size());
        EXPECT_EQ(c.list.RecNo(), 0);

        auto content = ZipXml(target, QStringLiteral("content.xml"));
        const std::vector<QStringList> cells = TableCells(*content);
        ASSERT_EQ(cells.size(), size_t(1 + c.numbers.size()));
        QStringList titles;
        for (const QString& cell : cells[0])
            titles << cell.section(QLatin1Char('|'), 2);
        EXPECT_EQ(titles, OdsExportTitles(c.kind));
        EXPECT_EQ(titles.size(), 19);
        EXPECT_EQ(titles[5], c.title6);
        EXPECT_EQ(titles[8], c.title9);
        QStringList numbers;
        for (size_t r = 1; r < cells.size(); ++r)
            numbers << cells[r][1].section(QLatin1Char('|'), 2);
        EXPECT_EQ(numbers, c.numbers);
        // The total of 100 + 19 is a number cell.
        EXPECT_EQ(cells[1][9], QStringLiteral("float|119|119"));
    }
}

TEST_F(ListExportTest, SpreadsheetDoesNothingWhileBusyAndEndsItsBusyStateOnEveryOutcome)
{
    Invoice({{"id", 1}});
    Reload();
    shell.BeginBusy(1);
    ExportInvoiceListToOds(main, InvoiceListKind::Sent);
    EXPECT_TRUE(shell.saveRequests.isEmpty());
    shell.EndBusy();

    // Cancelled dialog: nothing else.
    shell.busyChanges.clear();
    ExportInvoiceListToOds(main, InvoiceListKind::Sent);
    EXPECT_EQ(shell.saveRequests.size(), 1);
    EXPECT_EQ(shell.busyChanges, QList<int>({1, -1}));
    EXPECT_TRUE(shell.statusHistory.isEmpty());

    // A target that cannot be written: the reason is shown and logged, the busy state ends.
    shell.busyChanges.clear();
    const QString target = Out(QStringLiteral("nu-exista/lista.ods"));
    shell.pathAnswers = {target};
    ExportInvoiceListToOds(main, InvoiceListKind::Sent);
    ASSERT_EQ(shell.messages.size(), 1);
    EXPECT_TRUE(shell.messages[0].startsWith(QStringLiteral("Eroare export!!!\nNu se poate scrie fisierul ") + target));
    EXPECT_EQ(LogRows(QStringLiteral("Eroare")), shell.messages);
    EXPECT_FALSE(shell.busy);
    EXPECT_EQ(shell.busyChanges.last(), -1);
    EXPECT_FALSE(QFileInfo::exists(target));
}

// --- the XML copies ------------------------------------------------------------------------

TEST(CopyName, PartnerFormKeepsTheIndexWithinHundredFiftyCharacters)
{
    struct Case
    {
        const char* folder;
        const char* date;
        const char* number;
        const char* partner;
        bool withPartner;
        const char* expected;
    };
    const QString longPartner = QString(120, QLatin1Char('P'));
    const Case cases[] = {
        {"/Exp", "2024-03-15", "FV 12/3", "ALFA SRL", true, "/Exp/2024-03-15_FV_12_3ALFA_SRL_123.xml"},
        {"/Exp", "2024-03-15", "FV 12/3", "ALFA SRL", false, "/Exp/123.xml"},
        {"/Exp", "2024-03-15", "FV 1", "   ", true, "/Exp/123.xml"},
        {"/Exp", "../../etc", "FV 1", "A", true, "/Exp/______etc_FV_1A_123.xml"},
        {"/Exp", "2024-03-15", "\u0218tef/\\.", "Alfa\x01", true, "/Exp/2024-03-15__tef___Alfa__123.xml"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CopyDestination(QString::fromUtf8(c.folder), QString::fromUtf8(c.date), QString::fromUtf8(c.number),
                                  QString::fromUtf8(c.partner), QStringLiteral("123"), QStringLiteral(".xml"),
                                  c.withPartner),
                  QString::fromUtf8(c.expected))
            << c.expected;

    // A long partner is cut, the index stays: 150 characters before the extension.
    const QString cut =
        CopyDestination(QStringLiteral("/Exp"), QStringLiteral("2024-03-15"), QStringLiteral("FV 1"),
                        longPartner + longPartner, QStringLiteral("5012345601"), QStringLiteral(".xml"), true);
    EXPECT_EQ(cut.size(), 150 + 4);
    EXPECT_TRUE(cut.startsWith(QStringLiteral("/Exp/2024-03-15_FV_1PPP")));
    EXPECT_TRUE(cut.endsWith(QStringLiteral("P_5012345601.xml")));
    // A folder so long that nothing of the number and partner fits: the index alone.
    const QString deep = QStringLiteral("/") + QString(140, QLatin1Char('d'));
    EXPECT_EQ(CopyDestination(deep, QStringLiteral("2024-03-15"), QStringLiteral("FV 1"), QStringLiteral("Alfa"),
                              QStringLiteral("5012345601"), QStringLiteral(".xml"), true),
              deep + QStringLiteral("/5012345601.xml"));

    EXPECT_EQ(SafePathPart(QStringLiteral("../a b/\u0218\n2024-03")), QStringLiteral("___a_b___2024-03"));
}

TEST_F(ListExportTest, XmlCopiesFollowTheFolderTreeByCompanyYearAndMonth)
{
    const qint64 file = Store(QStringLiteral("f1"), InvoiceXml(QStringLiteral("FV 1")));
    Invoice({{"id", 1}, {"idfisier", file}, {"idincarcare", "501"}});
    Invoice({{"id", 2}, {"idfisier", file}, {"idincarcare", "502"}, {"cif", 99999999}, {"data_f", "2024-11-02"}});
    Invoice({{"id", 3}, {"idfisier", file}, {"idincarcare", "503"}, {"data_f", ""}});
    Invoice({{"id", 4}, {"idfisier", file}, {"idincarcare", "504"}, {"data_f", "2024"}});
    // Received: the own company is the customer.
    Invoice(
        {{"id", 5}, {"tip", 1}, {"idfisier", file}, {"idincarcare", "505"}, {"cif", 40000001}, {"cifcl", 12345678}});
    Reload();

    shell.pathAnswers = {Out(QStringLiteral("trimise"))};
    Answers({true, false, false, false});
    ExportInvoiceXmlCopies(main, InvoiceListKind::Sent);
    EXPECT_EQ(shell.folderRequests, QStringList{"sdXml|Selectati un folder in care se vor copia fisierele xml"});
    EXPECT_EQ(shell.questions,
              QStringList({kAttention + "Export pe structura de directoare?",
                           kAttention + "Includ index de descarcare si incarcare?",
                           kAttention + "Includ clientul in numele fisierului?", kAttention + "Creeaza fisiere PDF?"}));
    EXPECT_EQ(FilesUnder(Out(QStringLiteral("trimise"))),
              QStringList({"12345678_Alfa_Prod/2024/03/501.xml", "12345678_Alfa_Prod/2024/504.xml",
                           "12345678_Alfa_Prod/503.xml", "99999999/2024/11/502.xml"}));
    EXPECT_EQ(TestHome::ReadFile(Out(QStringLiteral("trimise/12345678_Alfa_Prod/2024/03/501.xml"))),
              InvoiceXml(QStringLiteral("FV 1")));
    EXPECT_TRUE(shell.messages.isEmpty());
    EXPECT_EQ(shell.busyChanges, QList<int>({1, 4, -1}));

    shell.questions.clear();
    shell.pathAnswers = {Out(QStringLiteral("primite"))};
    Answers({true, false, false, false});
    ExportInvoiceXmlCopies(main, InvoiceListKind::Received);
    EXPECT_EQ(shell.questions[2], kAttention + "Includ furnizorul in numele fisierului?");
    EXPECT_EQ(FilesUnder(Out(QStringLiteral("primite"))), QStringList{"12345678_Alfa_Prod/2024/03/505.xml"});
    EXPECT_EQ(dm.qFactPrimite.RecNo(), 0);
}

TEST_F(ListExportTest, XmlCopyNamesStayInsideTheChosenFolder)
{
    const qint64 file = Store(QStringLiteral("f1"), InvoiceXml(QStringLiteral("FV 1")));
    Invoice({{"id", 1}, {"idfisier", file}, {"idincarcare", "501"}, {"numar_f", "FV 12/3"}, {"partener", "ALFA SRL"}});
    Invoice({{"id", 2}, {"idfisier", file}, {"idincarcare", "502"}, {"partener", "  "}, {"vftva19", 5}});
    // Text from a supplier's file never walks out of the folder.
    Invoice({{"id", 3},
             {"idfisier", file},
             {"idincarcare", "../../503"},
             {"data_f", "../../x"},
             {"numar_f", "../.."},
             {"partener", "/etc/passwd"}});
    // Never uploaded: no index, the row's id keeps the copy apart.
    Invoice({{"id", 4}, {"idfisier", file}, {"idincarcare", QVariant()}, {"partener", "Delta"}});
    Invoice({{"id", 5}, {"idfisier", file}, {"idincarcare", QVariant()}, {"partener", "Delta"}, {"numar_f", "FV 5"}});
    Reload();
    shell.pathAnswers = {Out(QStringLiteral("x"))};
    Answers({false, false, true, false});
    ExportInvoiceXmlCopies(main, InvoiceListKind::Sent);
    EXPECT_EQ(
        FilesUnder(Out(QStringLiteral("x"))),
        QStringList({"2024-03-15_FV_12_3ALFA_SRL_501.xml", "2024-03-15_FV_1Delta_fara_index_4.xml",
                     "2024-03-15_FV_5Delta_fara_index_5.xml", "502.xml", "______x_______etc_passwd_______503.xml"}));
    EXPECT_EQ(FilesUnder(Out()).size(), 5);
}

TEST_F(ListExportTest, XmlCopyRepairsIncompleteSummariesFromTheStoredFile)
{
    const qint64 plain = Store(QStringLiteral("f1"), InvoiceXml(QStringLiteral("FV 100")));
    QByteArray selfBilled = InvoiceXml(QStringLiteral("AUTO 1"));
    selfBilled.replace("<cbc:InvoiceTypeCode>380", "<cbc:InvoiceTypeCode>389");
    const qint64 self = Store(QStringLiteral("f2"), selfBilled);
    // A missing partner; a kept customer code.
    Invoice({{"id", 1}, {"idfisier", plain}, {"idincarcare", "1"}, {"partener", QVariant()}, {"cifcl", 11111111}});
    // Amounts that sum to nothing; an empty customer code is filled in.
    Invoice(
        {{"id", 2}, {"idfisier", plain}, {"idincarcare", "2"}, {"vftva19", 0}, {"vtva19", 0}, {"cifcl", QVariant()}});
    // A self-billed invoice names the supplier as partner.
    Invoice({{"id", 3}, {"idfisier", self}, {"idincarcare", "3"}, {"cod", QVariant()}});
    // Complete: left as it is, even though its file says otherwise.
    Invoice({{"id", 4}, {"idfisier", plain}, {"idincarcare", "4"}, {"partener", "Pastrat"}});
    Reload();
    shell.pathAnswers = {Out(QStringLiteral("x"))};
    Answers({false, false, false, false});
    ExportInvoiceXmlCopies(main, InvoiceListKind::Sent);

    struct Expect
    {
        int id;
        const char* partener;
        const char* numar;
        qint64 cifcl;
        double vftva19;
        const char* cod;
    };
    for (const Expect& e :
         {Expect{1, "Client", "FV 100", 11111111, 100, "380"}, Expect{2, "Client", "FV 100", 87654321, 100, "380"},
          Expect{3, "Furnizor", "AUTO 1", 87654321, 100, "389"}, Expect{4, "Pastrat", "FV 1", 87654321, 100, "380"}}) {
        SCOPED_TRACE(e.id);
        EXPECT_EQ(Column(e.id, "partener").toString(), QString::fromUtf8(e.partener));
        EXPECT_EQ(Column(e.id, "numar_f").toString(), QString::fromUtf8(e.numar));
        EXPECT_EQ(Column(e.id, "cifcl").toLongLong(), e.cifcl);
        EXPECT_EQ(Column(e.id, "vftva19").toDouble(), e.vftva19);
        EXPECT_EQ(Column(e.id, "cod").toString(), QString::fromUtf8(e.cod));
    }
    EXPECT_EQ(Column(2, "data_f").toString(), QStringLiteral("2026-11-30"));
    EXPECT_EQ(Column(2, "vtva19").toDouble(), 19);
    EXPECT_EQ(dm.db.TransactionDepth(), 0);
}

TEST_F(ListExportTest, IndexNotesGoIntoTheCopiesOnly)
{
    const QByteArray xml = InvoiceXml(QStringLiteral("FV 1"));
    const qint64 file = Store(QStringLiteral("f1"), xml);
    Invoice({{"id", 1}, {"idfisier", file}, {"idincarcare", "5012345601"}, {"id_anaf", "3401234501"}});
    Reload();
    shell.pathAnswers = {Out(QStringLiteral("x"))};
    Answers({false, true, false, false});
    ExportInvoiceXmlCopies(main, InvoiceListKind::Sent);
    const QString copy = QString::fromUtf8(TestHome::ReadFile(Out(QStringLiteral("x/5012345601.xml"))));
    EXPECT_TRUE(copy.contains(QStringLiteral("Index incarcare:5012345601")));
    EXPECT_TRUE(copy.contains(QStringLiteral("Index descarcare:3401234501")));
    EXPECT_EQ(TestHome::ReadFile(home.Path(QStringLiteral("in/f1.xml"))), xml);
}

TEST_F(ListExportTest, PendingLocalRequestEndsTheRowLoopAndTheClosingStepsStillRun)
{
    const qint64 file = Store(QStringLiteral("f1"), InvoiceXml(QStringLiteral("FV 1")));
    for (int id = 1; id <= 5; ++id)
        Invoice({{"id", id},
                 {"idfisier", file},
                 {"idincarcare", QString::number(500 + id)},
                 {"data_f", QStringLiteral("2024-03-%1").arg(10 + id)}});
    Reload();
    shell.onStep = [this](int position) {
        if (position == 2)
            main.pendingRequest = 1;
    };
    shell.pathAnswers = {Out(QStringLiteral("x"))};
    Answers({false, false, false, false});
    ExportInvoiceXmlCopies(main, InvoiceListKind::Sent);
    EXPECT_EQ(FilesUnder(Out(QStringLiteral("x"))), QStringList({"504.xml", "505.xml"}));
    EXPECT_EQ(shell.questions.last(), kAttention + "Creeaza fisiere PDF?");
    EXPECT_FALSE(shell.busy);
    EXPECT_EQ(dm.qFacturi.RecNo(), 0);
    EXPECT_EQ(dm.db.TransactionDepth(), 0);

    // The ZIP copy stops the same way.
    main.pendingRequest = 1;
    shell.onStep = nullptr;
    shell.pathAnswers = {Out(QStringLiteral("z"))};
    ExportInvoiceZipCopies(main, InvoiceListKind::Sent);
    EXPECT_EQ(shell.position, 0);
    EXPECT_FALSE(shell.busy);
}

TEST_F(ListExportTest, MissingStoredFilesAndFailedCopiesAreReportedTheOthersCopied)
{
    const qint64 file = Store(QStringLiteral("f1"), InvoiceXml(QStringLiteral("FV 1")));
    Invoice({{"id", 1}, {"idfisier", file}, {"idincarcare", "501"}});
    Invoice({{"id", 2}, {"idfisier", 999}, {"idincarcare", "502"}, {"numar_f", "FV 2"}, {"data_f", "2024-03-14"}});
    Invoice({{"id", 3}, {"idfisier", file}, {"idincarcare", "503"}, {"data_f", "2024-03-13"}});
    // Not downloaded yet: nothing to copy, nothing to say.
    Invoice({{"id", 4}, {"idfisier", QVariant()}, {"idincarcare", "504"}, {"data_f", "2024-03-12"}});
    Reload();
    // Something that is no file stands where a copy should go.
    QDir().mkpath(Out(QStringLiteral("x/503.xml/keep")));
    shell.pathAnswers = {Out(QStringLiteral("x"))};
    Answers({false, false, false, false});
    ExportInvoiceXmlCopies(main, InvoiceListKind::Sent);
    ASSERT_EQ(shell.messages.size(), 1);
    EXPECT_TRUE(shell.messages[0].startsWith(QStringLiteral("Nu s-au putut copia 2 fisiere:\nFactura FV 2: fisierul "
                                                            "XML salvat lipseste\n") +
                                             Out(QStringLiteral("x/503.xml: "))))
        << shell.messages[0].toStdString();
    EXPECT_EQ(LogRows(QStringLiteral("Eroare ")).size(), 2);
    EXPECT_TRUE(QFileInfo(Out(QStringLiteral("x/503.xml/keep"))).isDir());
    EXPECT_EQ(FilesUnder(Out(QStringLiteral("x"))), QStringList{"501.xml"});
}

TEST_F(ListExportTest, PdfStepsConvertAndMergeEachFolderOnce)
{
    InstallTools(dm.AppFolder);
    const qint64 file = Store(QStringLiteral("f1"), InvoiceXml(QStringLiteral("FV 1")));
    Invoice({{"id", 1}, {"idfisier", file}, {"idincarcare", "501"}});
    Invoice({{"id", 2}, {"idfisier", file}, {"idincarcare", "502"}, {"data_f", "2024-03-14"}});
    Reload();
    const QString folder = Out(QStringLiteral("x"));
    QDir().mkpath(folder);
    WritePdf(folder + QStringLiteral("/a.pdf"), 2);
    WritePdf(folder + QStringLiteral("/b.pdf"), 3);
    WritePdf(folder + QStringLiteral("/FACTURI.pdf"), 7); // an earlier merge

    // Without the merge program there is no merge question.
    shell.pathAnswers = {folder};
    Answers({false, false, false, true, true});
    ExportInvoiceXmlCopies(main, InvoiceListKind::Sent);
    EXPECT_EQ(shell.questions.last(), kAttention + "Creeaza fisiere PDF?");
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/501.pdf"))); // converted by the tool
    EXPECT_EQ(PageCount(folder + QStringLiteral("/FACTURI.pdf")), 7);

    QFile::copy(QStringLiteral(TIVRA_BINARY_DIR "/src/app/MergePDF"), dm.AppFolder + QStringLiteral("MergePDF"));
    shell.questions.clear();
    shell.statusHistory.clear();
    shell.pathAnswers = {folder};
    Answers({false, false, false, true, true});
    ExportInvoiceXmlCopies(main, InvoiceListKind::Sent);
    EXPECT_EQ(shell.questions.mid(3), QStringList({kAttention + "Creeaza fisiere PDF?",
                                                   kAttention + "Creeaza fisier PDF cumulat pentru fiecare folder?"}));
    EXPECT_TRUE(shell.statusHistory.contains(QStringLiteral("Unesc fisierele PDF in ") + folder));
    EXPECT_EQ(shell.status, QString());
    // The pages of a.pdf, b.pdf and the converter's two one-page PDFs, not the old merge.
    EXPECT_EQ(PageCount(folder + QStringLiteral("/FACTURI.pdf")), 7);
    EXPECT_TRUE(shell.messages.isEmpty()) << shell.messages.join('|').toStdString();

    // A damaged PDF: the merge names it, and the earlier merge stays as it was.
    const QByteArray merged = TestHome::ReadFile(folder + QStringLiteral("/FACTURI.pdf"));
    TestHome::WriteFile(folder + QStringLiteral("/c.pdf"), "%PDF-1.4\nnot really\n");
    shell.pathAnswers = {folder};
    Answers({false, false, false, true, true});
    ExportInvoiceXmlCopies(main, InvoiceListKind::Sent);
    ASSERT_EQ(shell.messages.size(), 1);
    EXPECT_TRUE(shell.messages[0].startsWith(QStringLiteral("Eroare la unirea fisierelor PDF din ") + folder +
                                             QStringLiteral(":\nFisierul c.pdf nu poate fi citit: ")))
        << shell.messages[0].toStdString();
    EXPECT_EQ(TestHome::ReadFile(folder + QStringLiteral("/FACTURI.pdf")), merged);

    // No row copied: the PDF question is still asked, the merge question is not.
    QFile::remove(folder + QStringLiteral("/c.pdf"));
    dm.db.Execute(QStringLiteral("update facturi set idfisier=null"));
    Reload();
    shell.questions.clear();
    shell.pathAnswers = {folder};
    Answers({false, false, false, true, true});
    ExportInvoiceXmlCopies(main, InvoiceListKind::Sent);
    EXPECT_EQ(shell.questions.last(), kAttention + "Creeaza fisiere PDF?");
}

// The merge onto a full disk: the window's text gives the program's words with their cause, the
// earlier FACTURI.pdf stays and nothing is left beside it.
TEST_F(ListExportTest, MergeOntoAFullDiskSaysWhyAndKeepsTheEarlierFile)
{
    QFile::copy(QStringLiteral(TIVRA_BINARY_DIR "/src/app/MergePDF"), dm.AppFolder + QStringLiteral("MergePDF"));
    const QString folder = Out(QStringLiteral("plin"));
    FullDisk disk(folder, 512);
    WritePdf(folder + QStringLiteral("/a.pdf"), 2);
    WritePdf(folder + QStringLiteral("/FACTURI.pdf"), 5);
    const QByteArray older = TestHome::ReadFile(folder + QStringLiteral("/FACTURI.pdf"));
    disk.Fill();
    const QString error = RunMergePdf(dm, folder);
    disk.Release();
    const QString cause = disk.Mounted() ? QStringLiteral("No space left on device") : QStringLiteral("File too large");
    EXPECT_EQ(error, QStringLiteral("Eroare la unirea fisierelor PDF din ") + folder + QStringLiteral(":\nFisierul ") +
                         folder + QStringLiteral("/FACTURI.pdf nu poate fi scris: ") + cause);
    EXPECT_EQ(TestHome::ReadFile(folder + QStringLiteral("/FACTURI.pdf")), older);
    EXPECT_EQ(disk.Entries(), QStringList({"FACTURI.pdf", "a.pdf"}));
}

// --- the ZIP copies ------------------------------------------------------------------------

TEST_F(ListExportTest, ZipCopiesTakeTheKeptArchivesUnderEitherNameInEveryFolderOfTheCompany)
{
    Invoice({{"id", 1}, {"id_anaf", "3401"}, {"numar_f", "FV 1"}, {"partener", "Alfa"}});
    Invoice({{"id", 2}, {"id_anaf", "3402"}, {"numar_f", "FV 2"}, {"partener", ""}, {"data_f", "2024-03-14"}});
    Invoice({{"id", 3}, {"id_anaf", "3403"}, {"data_f", "2024-03-13"}}); // never downloaded
    Invoice({{"id", 4}, {"id_anaf", QVariant()}, {"data_f", "2024-03-12"}});
    Invoice({{"id", 5}, {"tip", 1}, {"id_anaf", "3405"}, {"cif", 40000001}, {"cifcl", 12345678}, {"partener", "Furn"}});
    Reload();
    const QString sentArchives = home.Root() + QStringLiteral("data/eFactura/Transmise/12345678_Alfa_Prod/Arhive/");
    // Kept while the company had another name: found all the same.
    TestHome::WriteFile(home.Root() + QStringLiteral("data/eFactura/Transmise/12345678_Nume_Vechi/Arhive/3401.zip"),
                        "zip 1");
    TestHome::WriteFile(sentArchives + QStringLiteral("descarcare_3402.zip"), "zip 2");
    TestHome::WriteFile(home.Root() + QStringLiteral("data/eFactura/Primite/12345678_Alfa_Prod/Arhive/3405.zip"),
                        "zip 5");

    shell.pathAnswers = {Out(QStringLiteral("z"))};
    Answers({true});
    ExportInvoiceZipCopies(main, InvoiceListKind::Sent);
    EXPECT_EQ(shell.folderRequests, QStringList{"sdZIP|Selectati un folder in care se vor copia arhivele ZIP"});
    EXPECT_EQ(shell.questions, QStringList{kAttention + "Includ furnizorul in numele clientului?"});
    EXPECT_EQ(FilesUnder(Out(QStringLiteral("z"))), QStringList({"2024-03-15_FV_1Alfa_3401.zip", "3402.zip"}));
    EXPECT_EQ(TestHome::ReadFile(Out(QStringLiteral("z/3402.zip"))), QByteArray("zip 2"));
    EXPECT_TRUE(shell.messages.isEmpty());
    EXPECT_EQ(shell.busyChanges, QList<int>({1, 4, -1}));

    shell.questions.clear();
    shell.pathAnswers = {Out(QStringLiteral("p"))};
    Answers({false});
    ExportInvoiceZipCopies(main, InvoiceListKind::Received);
    EXPECT_EQ(shell.questions, QStringList{kAttention + "Includ furnizorul in numele fisierului?"});
    EXPECT_EQ(FilesUnder(Out(QStringLiteral("p"))), QStringList{"3405.zip"});
}

} // namespace
