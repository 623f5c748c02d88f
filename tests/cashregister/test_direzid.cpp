#include <functional>
#include <optional>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <gtest/gtest.h>

#include "cashdata.h"
#include "cashregister/direzid.h"
#include "common/define.h"
#include "support/envvar.h"
#include "support/pump.h"
#include "support/qtprint.h"

namespace {

constexpr int kLongWaitMs = 60000;

QString Attr(const QString& name, const QString& value)
{
    return QStringLiteral(" %1=\"%2\"").arg(name, EscapeXmlText(value));
}

QString Line(const QString& formula, bool repeats = false)
{
    return "<linie" + Attr("formula", formula) + Attr("repetitiv", repeats ? "true" : "false") + "/>";
}

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QStringList Strings(const QJsonValue& array)
{
    QStringList out;
    for (const QJsonValue& v : array.toArray())
        out << v.toString();
    return out;
}

// The shop's lists, a working folder, the fake driver's journal, the messages.
class DirezidTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        work = data.dir.filePath("work");
        journal = data.dir.filePath("journal.jsonl");
        journalEnv.emplace("FAKE_DRIVER_JOURNAL", journal.toUtf8());
        gateEnv.emplace("FAKE_DRIVER_GATE");
        direzid.DataModule = &data.dataModule;
        direzid.WorkFolder = work;
        direzid.OnShowMessageX = [this](const QString& m) { messages << m; };
        direzid.Waits.stepMs = 5;
        data.qGol->Close(); // an empty list would end every repeated line at once
    }
    void TearDown() override
    {
        gateEnv.reset();
        journalEnv.reset();
    }

    // A template whose document section has these attributes (besides "implicit") and lines.
    void UseTemplate(const QString& attributes, const QStringList& lines)
    {
        UseXml("<?xml version=\"1.0\"?><casa><bon" + Attr("implicit", "true") + attributes + ">" + lines.join("") +
               "</bon></casa>");
    }
    void UseXml(const QString& xml)
    {
        direzid.XMLDataFile = data.dir.filePath("sablon.xml");
        QFile file(direzid.XMLDataFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(xml.toUtf8());
    }
    // The section attributes of a receipt run with the fake driver.
    static QString Receipt(const QString& receipt, const QString& parameters = "%f", const QString& noWait = "false",
                           const QString& driver = QStringLiteral(FAKE_DRIVER))
    {
        return Attr("fisier_bon", receipt) + Attr("fisier_apelat", driver) + Attr("parametrii", parameters) +
               Attr("eroare", noWait);
    }

    QList<QJsonObject> Runs() const
    {
        QList<QJsonObject> runs;
        QFile file(journal);
        if (!file.open(QIODevice::ReadOnly))
            return runs;
        // A run counts once its line is whole: the text after the last line feed is still coming.
        QList<QByteArray> lines = file.readAll().split('\n');
        lines.removeLast();
        for (const QByteArray& line : lines)
            if (!line.isEmpty())
                runs << QJsonDocument::fromJson(line).object();
        return runs;
    }
    QByteArray WorkFile(const QString& name) const { return ReadAll(QDir(work).filePath(name)); }
    bool AnyOption() const
    {
        return direzid.sold || direzid.plati || direzid.duplicat || direzid.raportX || direzid.raportZ;
    }

    CashData data;
    TDirezid direzid;
    QStringList messages;
    QString work;
    QString journal;
    std::optional<EnvVar> journalEnv;
    std::optional<EnvVar> gateEnv;
};

} // namespace

// Each valid result is one CR LF entry of the receipt, in order (blank results and invalid formulas
// leave none; inner line breaks become CR LF); the driver then runs once, in the working folder,
// with "%f" replaced by the receipt name as the template wrote it.
TEST_F(DirezidTest, ReceiptFileAndOneDriverRun)
{
    UseTemplate(Receipt("bon.txt", "-f %f --mode \"x y\" %f"),
                {Line("'S,1,______,_,__;`qFirma.nume`'"), Line("'   '"), Line("'T,1'#10'X,2'#13"),
                 "<nota text=\"not a line\"/>", Line("1 +"), Line("'end'")});
    direzid.Print();
    const QByteArray expected = "S,1,______,_,__;Magazin Ana\r\nT,1\r\nX,2\r\n\r\nend\r\n";
    EXPECT_EQ(WorkFile("bon.txt"), expected);
    const QList<QJsonObject> runs = Runs();
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(Strings(runs[0]["args"]), (QStringList{"-f", "bon.txt", "--mode", "x y", "%f"}));
    EXPECT_EQ(runs[0]["cwd"].toString(), QFileInfo(work).canonicalFilePath());
    EXPECT_EQ(runs[0]["files"].toObject()["bon.txt"].toString().toUtf8(), expected);
    EXPECT_EQ(messages, QStringList{" Formula << 1 + >> este gresita !!"});
}

// A repeated line runs over the rows of the lists whose Tag is 0, all of them moving on together
// until the first runs out; every list starts from its first row, and one with another Tag stays
// there.
TEST_F(DirezidTest, RepeatedLines)
{
    struct Case
    {
        const char* name;
        std::function<void(CashData&)> setUp;
        QByteArray expected;
    };
    const Case cases[] = {
        {"one list moves, the shop stays", [](CashData& d) { d.qFirma->Tag = 1; },
         "Paine;Magazin Ana\r\nLapte _bio_;Magazin Ana\r\nApa;Magazin Ana\r\n"},
        {"both move, the shorter ends it", [](CashData&) {}, "Paine;Magazin Ana\r\nLapte _bio_;Alt magazin\r\n"},
        {"an empty list gives one pass",
         [](CashData& d) {
             d.qFirma->Tag = 1;
             d.qGol->Open();
         },
         "Paine;Magazin Ana\r\n"},
        {"nothing to move gives one pass",
         [](CashData& d) {
             d.qFirma->Tag = 1;
             d.qPoz->Tag = 2;
         },
         "Paine;Magazin Ana\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CashData shop;
        shop.qGol->Close();
        c.setUp(shop);
        shop.qFirma->SetRecNo(1);
        shop.qPoz->SetRecNo(2);
        direzid.DataModule = &shop.dataModule;
        UseTemplate(Receipt("bon.txt", "%f", "false", data.dir.filePath("no-driver")),
                    {Line("'`qPoz.den`;`qFirma.nume`'", true)});
        direzid.Print();
        EXPECT_EQ(WorkFile("bon.txt"), c.expected);
    }
    EXPECT_TRUE(messages.isEmpty()) << messages.join("; ").toStdString();
    EXPECT_TRUE(Runs().isEmpty());
}

// The duplicate text is evaluated once, at the first element without a formula or after the last
// line, and only when asked for.
TEST_F(DirezidTest, DuplicateInTheSameReceipt)
{
    struct Case
    {
        bool duplicat;
        QStringList lines;
        QByteArray expected;
    };
    const Case cases[] = {
        {true, {Line("'A'"), "<separator repetitiv=\"false\"/>", Line("'B'")}, "A\r\nDUPLICAT RO123\r\nB\r\n"},
        {true, {Line("'A'"), Line("'B'")}, "A\r\nB\r\nDUPLICAT RO123\r\n"},
        {false, {Line("'A'"), "<separator repetitiv=\"false\"/>", Line("'B'")}, "A\r\nB\r\n"},
    };
    for (const Case& c : cases) {
        UseTemplate(Receipt("bon.txt") + Attr("bon_duplicat", "'DUPLICAT `qFirma.cui`'"), c.lines);
        direzid.duplicat = c.duplicat;
        direzid.Print();
        EXPECT_EQ(WorkFile("bon.txt"), c.expected);
    }
    EXPECT_EQ(Runs().size(), 3);
    EXPECT_TRUE(messages.isEmpty()) << messages.join("; ").toStdString();
}

// With "bon_duplicat_new_file" the duplicate goes into the receipt file only after the driver has
// handled the receipt, and the driver runs again on it.
TEST_F(DirezidTest, DuplicateInANewFileAfterTheDriver)
{
    UseTemplate(Receipt(QDir(work).filePath("bon.txt")) + Attr("bon_duplicat", "'DUPLICAT'") +
                    Attr("bon_duplicat_new_file", "TRUE"),
                {Line("'A'"), Line("'B'")});
    direzid.duplicat = true;
    direzid.Print();
    const QString receipt = QDir(work).filePath("bon.txt");
    const QList<QJsonObject> runs = Runs();
    ASSERT_EQ(runs.size(), 2);
    EXPECT_EQ(runs[0]["files"].toObject()[receipt].toString(), "A\r\nB\r\n");
    EXPECT_EQ(runs[1]["files"].toObject()[receipt].toString(), "DUPLICAT\r\n");
    EXPECT_EQ(ReadAll(receipt), "DUPLICAT\r\n");
    EXPECT_FALSE(direzid.DuplicateNewFile());
    EXPECT_TRUE(messages.isEmpty()) << messages.join("; ").toStdString();
}

// Without a driver program of its own the duplicate waits until an outside driver has taken the
// receipt away (the window keeps working meanwhile), or until the wait runs out.
TEST_F(DirezidTest, DuplicateWaitsForAnOutsideDriver)
{
    const QString template_ = Receipt("bon.txt", "%f", "false", "") + Attr("bon_duplicat", "'DUPLICAT'") +
                              Attr("bon_duplicat_new_file", "true");
    QByteArray taken;
    QTimer outsideDriver;
    QObject::connect(&outsideDriver, &QTimer::timeout, [&]() {
        if (QFileInfo::exists(QDir(work).filePath("bon.txt"))) {
            taken = WorkFile("bon.txt");
            QFile::remove(QDir(work).filePath("bon.txt"));
        }
    });
    outsideDriver.start(0);
    UseTemplate(template_, {Line("'A'")});
    direzid.duplicat = true;
    direzid.Waits.takeAwaySteps = 1000000;
    direzid.Print();
    outsideDriver.stop();
    EXPECT_EQ(taken, "A\r\n");
    EXPECT_EQ(WorkFile("bon.txt"), "DUPLICAT\r\n");

    // Nobody takes it: the duplicate replaces the receipt once the wait is over.
    direzid.duplicat = true;
    direzid.Waits.takeAwaySteps = 3;
    UseTemplate(template_, {Line("'B'")});
    direzid.Print();
    EXPECT_EQ(WorkFile("bon.txt"), "DUPLICAT\r\n");
    EXPECT_TRUE(messages.isEmpty()) << messages.join("; ").toStdString();
}

// Without a receipt file the driver runs once per result, the result standing for the first "%p"
// as one argument whatever it holds; blank results run it too, invalid formulas do not.
TEST_F(DirezidTest, OneDriverRunPerResult)
{
    data.qFirma->Tag = 1;
    UseTemplate(Receipt("  ", "--bon=%p --again=%p \"fixed arg\""),
                {Line("'`qPoz.den` x ' + `qPoz.cant`", true), Line("'say \"hi\"; $(rm -rf /) `qFirma.cui`'"),
                 Line("'   '"), Line("'broken")});
    direzid.Print();
    const QStringList results = {"Paine x 2", "Lapte _bio_ x 1", "Apa x 4", "say \"hi\"; $(rm -rf /) RO123", "   "};
    const QList<QJsonObject> runs = Runs();
    ASSERT_EQ(runs.size(), results.size());
    for (int i = 0; i < runs.size(); ++i)
        EXPECT_EQ(Strings(runs[i]["args"]), (QStringList{"--bon=" + results[i], "--again=%p", "fixed arg"}));
    EXPECT_EQ(messages, QStringList{" Formula << 'broken >> este gresita !!"});
    EXPECT_TRUE(QDir(work).entryList(QDir::Files).isEmpty());
}

// "eroare" true: the driver is started and not waited for; it runs on by itself after the run,
// its output going nowhere.
TEST_F(DirezidTest, NoWaitLeavesTheDriverRunning)
{
    const QString gate = data.dir.filePath("gate");
    gateEnv.emplace("FAKE_DRIVER_GATE", gate.toUtf8());
    for (const QString& receipt : {QStringLiteral("bon.txt"), QString()}) {
        SCOPED_TRACE(receipt.toStdString());
        QFile::remove(journal);
        QFile::remove(gate);
        UseTemplate(Receipt(receipt, "%f %p", "true"), {Line("'A'")});
        direzid.Print();
        EXPECT_TRUE(Runs().isEmpty());
        QFile(gate).open(QIODevice::WriteOnly);
        ASSERT_TRUE(Pump(kLongWaitMs, [&]() { return Runs().size() == 1; }));
        EXPECT_EQ(Strings(Runs()[0]["args"]),
                  receipt.isEmpty() ? QStringList({"%f", "A"}) : QStringList({receipt, "%p"}));
    }
    EXPECT_TRUE(messages.isEmpty()) << messages.join("; ").toStdString();
}

// A driver that does not end holds the run only up to the wait limit, in both modes; it is left
// running.
TEST_F(DirezidTest, WaitLimitForTheDriver)
{
    const QString gate = data.dir.filePath("gate");
    gateEnv.emplace("FAKE_DRIVER_GATE", gate.toUtf8());
    direzid.Waits.driverSteps = 40;
    for (const QString& receipt : {QStringLiteral("bon.txt"), QString()}) {
        SCOPED_TRACE(receipt.toStdString());
        QFile::remove(journal);
        QFile::remove(gate);
        UseTemplate(Receipt(receipt, "%f"), {Line("'A'")});
        direzid.Print();
        EXPECT_TRUE(Runs().isEmpty());
        QFile(gate).open(QIODevice::WriteOnly);
        ASSERT_TRUE(Pump(kLongWaitMs, [&]() { return Runs().size() == 1; }));
    }
    EXPECT_TRUE(messages.isEmpty()) << messages.join("; ").toStdString();
}

// The special documents use only their own text: that of the first chosen option, in the order
// sold, plati, raportX, raportZ, that the section has. The choices are cleared after every run.
TEST_F(DirezidTest, SpecialDocuments)
{
    struct Case
    {
        const char* name;
        bool sold, plati, raportX, raportZ;
        QByteArray expected;
    };
    const Case cases[] = {
        {"sold before raportZ", true, false, false, true, "SOLD RO123\r\n"},
        {"raportZ", false, false, false, true, "Z\r\n"},
        {"plati missing, raportZ", false, true, false, true, "Z\r\n"},
        {"raportX missing", false, false, true, false, "<missing>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(QDir(work).filePath("bon.txt"));
        UseTemplate(Receipt("bon.txt") + Attr("sold_in_casa", "'SOLD `qFirma.cui`'") + Attr("raport_z", "'Z'"),
                    {Line("'LINE'")});
        direzid.sold = c.sold;
        direzid.plati = c.plati;
        direzid.raportX = c.raportX;
        direzid.raportZ = c.raportZ;
        direzid.duplicat = true;
        direzid.Print();
        EXPECT_EQ(WorkFile("bon.txt"), c.expected);
        EXPECT_FALSE(AnyOption());
    }
    EXPECT_EQ(Runs().size(), 3);
    EXPECT_TRUE(messages.isEmpty()) << messages.join("; ").toStdString();
}

// What goes wrong is reported once; a template that cannot be read keeps the choices, anything
// later clears them; nothing half-made is handed to the driver.
TEST_F(DirezidTest, Failures)
{
    const QString missingDriver = data.dir.filePath("no-driver");
    struct Case
    {
        const char* name;
        QString xml; // empty: no template file at all
        QStringList messages;
        QByteArray receipt;
        bool optionsKept = false;
    };
    const QString head = "<?xml version=\"1.0\"?><casa><bon" + Attr("implicit", "true");
    const QString fail = "Documentul nu este tiparit in intregime\n";
    const Case cases[] = {
        {"no template", QString(), {"Nu exista fisierul " + data.dir.filePath("sablon.xml")}, "<missing>", true},
        {"not XML", "<casa><bon>", {"Nu exista fisierul " + data.dir.filePath("sablon.xml")}, "<missing>", true},
        {"no document section",
         "<casa><bon" + Attr("implicit", "false") + Receipt("bon.txt") + ">" + Line("'A'") + "</bon><alt" +
             Receipt("bon.txt") + ">" + Line("'B'") + "</alt></casa>",
         {},
         "<missing>"},
        {"first true section only",
         "<casa><bon" + Attr("implicit", "false") + Receipt("bon.txt") + ">" + Line("'A'") + "</bon><bon" +
             Attr("implicit", "True") + Receipt("bon.txt") + ">" + Line("'B'") + "</bon><bon" +
             Attr("implicit", "true") + Receipt("bon.txt") + ">" + Line("'C'") + "</bon></casa>",
         {},
         "B\r\n"},
        {"eroare missing",
         head + Attr("fisier_bon", "bon.txt") + Attr("fisier_apelat", "") + Attr("parametrii", "") + ">" + Line("'A'") +
             "</bon></casa>",
         {fail + "Lipseste atributul \"eroare\""},
         "<missing>"},
        {"repetitiv not yes or no",
         head + Receipt("bon.txt") + "><linie formula=\"'A'\" repetitiv=\"da\"/></bon></casa>",
         {fail + "Atributul \"repetitiv\" are valoarea \"da\" in loc de true sau false"},
         "<missing>"},
        {"unknown field",
         head + Receipt("bon.txt") + ">" + Line("'A'") + Line("`qPoz.nope`") + "</bon></casa>",
         {fail + "Field 'nope' not found"},
         "<missing>"},
        {"failing formula",
         head + Receipt("bon.txt") + ">" + Line("'A'") + Line("1 / 0") + "</bon></casa>",
         {fail + "Impartire la zero"},
         "<missing>"},
        {"driver missing",
         head + Receipt("bon.txt", "%f", "false", missingDriver) + ">" + Line("'A'") + "</bon></casa>",
         {},
         "A\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        messages.clear();
        QFile::remove(QDir(work).filePath("bon.txt"));
        QFile::remove(data.dir.filePath("sablon.xml"));
        if (c.xml.isEmpty())
            direzid.XMLDataFile = data.dir.filePath("sablon.xml");
        else
            UseXml(c.xml);
        direzid.sold = false;
        direzid.duplicat = true;
        direzid.Print();
        EXPECT_EQ(messages, c.messages);
        EXPECT_EQ(WorkFile("bon.txt"), c.receipt);
        EXPECT_EQ(AnyOption(), c.optionsKept);
    }
    EXPECT_EQ(Runs().size(), 1); // "first true section only"
}

// A receipt that cannot be written ends the run with the reason.
TEST_F(DirezidTest, ReceiptThatCannotBeWritten)
{
    UseTemplate(Receipt("missing-folder/bon.txt"), {Line("'A'")});
    direzid.Print();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith("Documentul nu este tiparit in intregime\nFisierul "))
        << messages[0].toStdString();
    EXPECT_TRUE(Runs().isEmpty());
}
