// Reading e-Transport declarations and adding them to the four declaration lists.
#include <sys/stat.h>

#include <functional>
#include <memory>

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include "etransport/declarationparser.h"
#include "etransport/importdeclaration.h"
#include "etransport/kinds.h"
#include "storage/config.h"
#include "storage/tdm.h"
#include "support/filereplacer.h"
#include "support/recordingshell.h"
#include "support/testenv.h"
#include "support/transportfixture.h"

namespace {

class DeclarationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dm = std::make_unique<Tdm>(QStringList{}, shell, home.Root());
        dm->db.Execute("insert into cifuri (cif,nume) values (12345678,'Firma Mea')");
    }

    QString Write(const QString& name, const QByteArray& bytes)
    {
        const QString path = home.Path("in/" + name);
        TestHome::WriteFile(path, bytes);
        return path;
    }

    Dataset& List(int tip) { return DeclarationList(*dm, tip); }

    QStringList LogRows(const QString& category)
    {
        QStringList rows;
        for (const auto& row : dm->db.Select("select tip from log where acces=:a order by rowid", {{"a", category}}))
            rows << row.values[0].toString();
        return rows;
    }

    int Count(const QString& sql) { return dm->db.Scalar(sql).toInt(); }

    TestHome home;
    RecordingShell shell;
    std::unique_ptr<Tdm> dm;
};

const QString kStructure = "Eroare structura fisier xml eTransport (";

} // namespace

TEST_F(DeclarationTest, ReadsEachKindInBothVersions)
{
    struct Case
    {
        int tip;
        int version;
        QByteArray xml;
        qint64 cifcl;
        QString date, number, uit;
    };
    const Case cases[] = {
        {0, 1, TransportXml::Notification("F1", "RO12345678", 1), 87654321, "2024-03-15", "F1", ""},
        {0, 2, TransportXml::Notification("F2"), 87654321, "2024-03-15", "F2", ""},
        {1, 1, TransportXml::Correction("F3", "UIT0000000000001", "RO12345678", 1), 87654321, "2024-03-15", "F3",
         "UIT0000000000001"},
        {1, 2, TransportXml::Correction("F4", "UIT0000000000002"), 87654321, "2024-03-15", "F4", "UIT0000000000002"},
        {2, 1, TransportXml::Deletion("UIT0000000000003", "RO12345678", 1), 0, "", "", "UIT0000000000003"},
        {2, 2, TransportXml::Deletion("UIT0000000000004"), 0, "", "", "UIT0000000000004"},
        {3, 1, TransportXml::VehicleChange("UIT0000000000005", "RO12345678", 1), 0, "", "", "UIT0000000000005"},
        {3, 2, TransportXml::VehicleChange("UIT0000000000006"), 0, "", "", "UIT0000000000006"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString("kind %1 v%2").arg(c.tip).arg(c.version).toStdString());
        const _ret_fact r = ParseTransportXml(*dm, Write("d.xml", c.xml), List(c.tip));
        EXPECT_TRUE(r.ok) << dm->LastError.toStdString();
        EXPECT_EQ(dm->LastError, "");
        EXPECT_EQ(r.tip, c.tip);
        EXPECT_EQ(r.cif, 12345678);
        EXPECT_EQ(r.cifcl, c.cifcl);
        EXPECT_EQ(r.data_f, c.date);
        EXPECT_EQ(r.numar_f, c.number);
        EXPECT_EQ(r.uit, c.uit);
        EXPECT_EQ(r.versiune, TransportXml::Namespace(c.version));
    }
}

// The document's number is optional in the authority's schema, and its own v1 example goes without
// one: such a declaration is stored with an empty number. Its date is still required.
TEST_F(DeclarationTest, ADocumentWithoutNumberIsStoredWithAnEmptyNumber)
{
    // The shape of the authority's v1 example: route, places and a document with type and date only.
    const QByteArray v1 =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<eTransport xmlns=\"mfp:anaf:dgti:eTransport:declaratie:v1\" codDeclarant=\"12345678\" "
        "refDeclarant=\"ref-001\">\n"
        "  <notificare codTipOperatiune=\"10\">\n"
        "    <bunuriTransportate codScopOperatiune=\"101\" codTarifar=\"07019090\" denumireMarfa=\"Cartofi albi\" "
        "cantitate=\"20000\" codUnitateMasura=\"KGM\" greutateNeta=\"20000\" greutateBruta=\"20500\" "
        "valoareLeiFaraTva=\"30000\"/>\n"
        "    <partenerComercial codTara=\"HU\" cod=\"HU12345678\" denumire=\"Burgonya Kft.\"/>\n"
        "    <dateTransport nrVehicul=\"HR10ABC\" codTaraOrgTransport=\"RO\" codOrgTransport=\"11223344\" "
        "denumireOrgTransport=\"Transporturi Ştefănescu SRL\" dataTransport=\"2024-03-15\"/>\n"
        "    <locStartTraseuRutier codPtf=\"1\"/>\n"
        "    <locFinalTraseuRutier><locatie codJudet=\"22\" denumireLocalitate=\"Iaşi\" "
        "denumireStrada=\"Şoseaua Păcurari\"/></locFinalTraseuRutier>\n"
        "    <documenteTransport tipDocument=\"30\" dataDocument=\"2024-03-14\"/>\n"
        "  </notificare>\n"
        "</eTransport>\n";
    QByteArray v2 = TransportXml::Notification("F2");
    v2.replace("numarDocument=\"F2\" ", "");
    QByteArray correction = TransportXml::Correction("F3", "UIT0000000000003");
    correction.replace("numarDocument=\"F3\" ", "");
    const struct
    {
        const char* name;
        QByteArray xml;
        int tip;
        QString date;
    } cases[] = {{"v1 notification", v1, 0, "2024-03-14"},
                 {"v2 notification", v2, 0, "2024-03-15"},
                 {"v2 correction", correction, 1, "2024-03-15"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = Write(QString(c.name) + ".xml", c.xml);
        const _ret_fact r = ParseTransportXml(*dm, path, List(c.tip));
        EXPECT_TRUE(r.ok) << dm->LastError.toStdString();
        EXPECT_EQ(r.numar_f, "");
        EXPECT_EQ(r.data_f, c.date);
        qint64 id = 0;
        ASSERT_TRUE(ImportTransportXml(*dm, path, List(c.tip), &id)) << dm->LastError.toStdString();
        const auto rows = dm->db.Select("select numar_a,data_a from avize where id=:id", {{"id", id}});
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_FALSE(rows.front().values[0].isNull());
        EXPECT_EQ(rows.front().values[0].toString(), "");
        EXPECT_EQ(rows.front().values[1].toString(), c.date);
    }
    EXPECT_TRUE(LogRows("Eroare ").isEmpty());

    // Without its date the document is still refused, once.
    QByteArray undated = v2;
    undated.replace("dataDocument=\"2024-03-15\"", "");
    EXPECT_FALSE(ParseTransportXml(*dm, Write("undated.xml", undated), List(0)).ok);
    EXPECT_EQ(dm->LastError,
              "\n" + kStructure + "data document)!\nAtributul dataDocument lipseste din notificare/documenteTransport");
}

TEST_F(DeclarationTest, KindMustFitTheChosenList)
{
    // A later match wins: a file with both a deletion and a vehicle change is a vehicle change.
    const QString both =
        Write("both.xml", TransportXml::Root("RO12345678", "<stergere uit=\"U1\"/><modifVehicul uit=\"U2\"/>"));
    EXPECT_EQ(ParseTransportXml(*dm, both, List(3)).tip, 3);
    EXPECT_EQ(ParseTransportXml(*dm, both, List(3)).uit, "U2");

    const struct
    {
        QByteArray xml;
        int target;
        QString text;
    } cases[] = {
        {TransportXml::Correction("F1", "U1"), 0, kStructure + "Fiesierul selectat nu este notificare)!"},
        {TransportXml::Notification("F1"), 1, kStructure + "Fiesierul selectat nu este corectie)!"},
        {TransportXml::VehicleChange("U1"), 2, kStructure + "Fiesierul selectat nu este stergere)!"},
        {TransportXml::Deletion("U1"), 3, kStructure + "Fiesierul selectat nu este pentru modificare vehicul)!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const QString path = Write("wrong.xml", c.xml);
        EXPECT_FALSE(ParseTransportXml(*dm, path, List(c.target)).ok);
        EXPECT_EQ(dm->LastError, c.text);
        EXPECT_FALSE(ImportTransportXml(*dm, path, List(c.target)));
        EXPECT_EQ(dm->LastError, c.text);
    }
    EXPECT_EQ(Count("select count(*) from avize"), 0);
    EXPECT_EQ(Count("select count(*) from fisiere"), 0);
}

// The partner code: the commercial partner, else the carrier (v1), else the transport organiser;
// without any, only a Romanian organiser (exactly "RO") is an error.
TEST_F(DeclarationTest, PartnerCodeFallsBackAndForeignOrganisersNeedNone)
{
    const struct
    {
        const char* name;
        QString transport;
        bool partner;
        bool ok;
        qint64 cifcl;
        int loggedFailures;
    } cases[] = {
        {"carrier", "codTransportator=\"RO55667788\"", false, true, 55667788, 1},
        {"organiser", "codOrgTransport=\"99887766\"", false, true, 99887766, 2},
        {"foreign organiser", "codTaraOrgTransport=\"HU\"", false, true, 12345678, 3},
        {"foreign carrier", "codTaraTransportator=\"BG\"", false, true, 12345678, 3},
        {"lower-case ro is foreign", "codTaraOrgTransport=\"ro\"", false, true, 12345678, 3},
        {"romanian without code", "codTaraOrgTransport=\"RO\"", false, false, 12345678, 3},
        {"no country", "nrVehicul=\"B1\"", false, false, 12345678, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dm->db.Execute("delete from log");
        const QString body = TransportXml::NotificationBody("F1", c.partner ? "RO1" : QString(), c.transport);
        const _ret_fact r = ParseTransportXml(*dm, Write("p.xml", TransportXml::Root("RO12345678", body)), List(0));
        EXPECT_EQ(r.ok, c.ok) << dm->LastError.toStdString();
        EXPECT_EQ(r.cifcl, c.cifcl);
        EXPECT_EQ(LogRows("Eroare ").size(), c.loggedFailures);
        if (!c.ok) {
            EXPECT_TRUE(dm->LastError.startsWith("\n" + kStructure + "CIF client/transportator)!\n"));
            // The reason given is that of the last choice tried.
            EXPECT_TRUE(dm->LastError.endsWith("codOrgTransport lipseste din notificare/dateTransport"))
                << dm->LastError.toStdString();
        }
    }
}

TEST_F(DeclarationTest, StructureErrorsAreGatheredInOrder)
{
    // No declarant: exactly this text, and the code is 0.
    QByteArray xml = TransportXml::Notification("F1").replace("codDeclarant=\"RO12345678\" ", "");
    _ret_fact r = ParseTransportXml(*dm, Write("a.xml", xml), List(0));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(dm->LastError, kStructure + "CIF declarant)!");
    EXPECT_EQ(r.cif, 0);

    // A correction without its document and UIT: both document texts, then the UIT text.
    xml = TransportXml::Root("RO12345678", "<notificare><corectie/><partenerComercial cod=\"1\"/></notificare>");
    r = ParseTransportXml(*dm, Write("b.xml", xml), List(1));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(dm->LastError, "\n" + kStructure + "data document)!\nElementul notificare/documenteTransport lipseste" +
                                 "\n" + kStructure +
                                 "data document)!\nElementul notificare/documenteTransport lipseste" + "\n" +
                                 kStructure + "cod UIT)!\nAtributul uit lipseste din notificare/corectie");

    // Not XML at all: only the file text and the reader's reason.
    r = ParseTransportXml(*dm, Write("c.xml", "not <xml"), List(0));
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(dm->LastError.startsWith("Eroare fisier xml!\n"));
    EXPECT_FALSE(dm->LastError.contains("structura"));
}

TEST_F(DeclarationTest, VersionComesFromTheDefaultNamespaceElseTheSchemaLocation)
{
    const QByteArray prefixed =
        "<?xml version=\"1.0\"?><et:eTransport xmlns:et=\"mfp:anaf:dgti:eTransport:declaratie:v2\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
        "xsi:schemaLocation=\"mfp:anaf:dgti:eTransport:declaratie:v2 schema.xsd\" codDeclarant=\"12345678\">"
        "<et:stergere uit=\"U9\"/></et:eTransport>";
    const _ret_fact r = ParseTransportXml(*dm, Write("p.xml", prefixed), List(2));
    EXPECT_TRUE(r.ok) << dm->LastError.toStdString();
    EXPECT_EQ(r.versiune, "mfp:anaf:dgti:eTransport:declaratie:v2 schema.xsd");
    EXPECT_EQ(r.uit, "U9");

    // An element of another namespace is not the declaration's.
    const QByteArray foreign = TransportXml::Root("RO12345678", "<stergere xmlns=\"urn:other\" uit=\"U1\"/>");
    EXPECT_EQ(ParseTransportXml(*dm, Write("f.xml", foreign), List(0)).tip, 0);
}

// Anything that is not a regular file reads as a missing file: no text, nothing logged, no wait.
TEST_F(DeclarationTest, MissingFilesFoldersAndPipesAreNoDeclarations)
{
    const QString fifo = home.Path("pipe.xml");
    ASSERT_EQ(::mkfifo(fifo.toUtf8().constData(), 0600), 0);
    QDir().mkpath(home.Path("folder.xml"));
    for (const QString& path : {home.Path("none.xml"), home.Path("folder.xml"), fifo, QString("/dev/zero")}) {
        SCOPED_TRACE(path.toStdString());
        dm->LastError = "old";
        const _ret_fact r = ParseTransportXml(*dm, path, List(0));
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.tip, 0);
        EXPECT_EQ(dm->LastError, "");
        EXPECT_FALSE(ImportTransportXml(*dm, path, List(0)));
        EXPECT_EQ(dm->LastError, "");
    }
    EXPECT_TRUE(LogRows("Eroare ").isEmpty());
}

TEST_F(DeclarationTest, ImportAddsTheRowWithTheListsKind)
{
    dm->db.Execute("insert into avize (id,tip,sters) values (41,2,1)"); // ids run over every kind and deleted rows
    const QString path = Write("corectie.xml", TransportXml::Correction("F7", "UIT7"));
    qint64 id = 0;
    ASSERT_TRUE(ImportTransportXml(*dm, path, List(1), &id)) << dm->LastError.toStdString();
    EXPECT_EQ(id, 42);
    EXPECT_EQ(List(1).AsInt("id"), 42);
    const auto rows = dm->db.Select("select * from avize where id=42");
    ASSERT_EQ(rows.size(), 1u);
    const SqlRow& row = rows[0];
    EXPECT_EQ(row.Value("tip").toInt(), 1);
    EXPECT_EQ(row.Value("status").toInt(), 1);
    EXPECT_EQ(row.Value("sters").toInt(), 0);
    EXPECT_EQ(row.Value("cif").toLongLong(), 12345678);
    EXPECT_EQ(row.Value("cifcl").toString(), "87654321");
    EXPECT_EQ(row.Value("data_a").toString(), "2024-03-15");
    EXPECT_EQ(row.Value("numar_a").toString(), "F7");
    EXPECT_EQ(row.Value("uit").toString(), "UIT7");
    EXPECT_EQ(row.Value("versiune").toString(), TransportXml::Namespace(2));
    EXPECT_FALSE(row.Value("adaugat").toString().isEmpty());
    EXPECT_TRUE(row.Value("idincarcare").isNull());
    EXPECT_EQ(row.Value("idfisier").toLongLong(),
              dm->db.Scalar("select id from fisiere where cale=:c", {{"c", path}}).toLongLong());

    // A notification gets its UIT only from the upload.
    ASSERT_TRUE(ImportTransportXml(*dm, Write("n.xml", TransportXml::Notification("F8")), List(0), &id));
    EXPECT_TRUE(dm->db.Scalar("select uit from avize where id=:id", {{"id", id}}).isNull());
}

TEST_F(DeclarationTest, ImportingTheSameFileAgainFindsItsRow)
{
    const QString path = Write("n1.xml", TransportXml::Notification("F1"));
    qint64 first = 0, second = 0;
    ASSERT_TRUE(ImportTransportXml(*dm, path, List(0), &first));
    ASSERT_TRUE(ImportTransportXml(*dm, Write("n2.xml", TransportXml::Notification("F2")), List(0)));
    ASSERT_TRUE(ImportTransportXml(*dm, path, List(0), &second));
    EXPECT_EQ(first, second);
    EXPECT_EQ(List(0).AsInt("id"), first);
    EXPECT_EQ(Count("select count(*) from avize"), 2);
    EXPECT_EQ(Count("select count(*) from fisiere"), 2);
}

// Another file for the same declaration replaces one that was never uploaded and stands beside one
// that was. The same declaration: the same document date, number, declarant and partner, and for
// deletions and vehicle changes the same UIT. One without its number (or UIT) is never taken for
// another: both stay.
TEST_F(DeclarationTest, ANewFileForTheSameDeclarationReplacesOnlyAnUnsentRow)
{
    // A declaration of the kind named `name` (its document number, or the UIT it deletes or changes);
    // another reference of the declarant makes another file of the same declaration.
    const struct
    {
        int tip;
        std::function<QByteArray(const QString& name)> make;
    } kinds[] = {
        {0, [](const QString& name) { return TransportXml::Notification(name); }},
        {1, [](const QString& name) { return TransportXml::Correction(name, "UIT0000000000001"); }},
        {2, [](const QString& name) { return TransportXml::Deletion(name); }},
        {3, [](const QString& name) { return TransportXml::VehicleChange(name); }},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.tip);
        int files = 0;
        const auto import = [&](const QString& name, const QString& variant) {
            QByteArray xml = kind.make(name);
            xml.replace("refDeclarant=\"ref\"", "refDeclarant=\"" + variant.toUtf8() + "\"");
            qint64 id = 0;
            EXPECT_TRUE(ImportTransportXml(*dm, Write(QString("k%1-%2.xml").arg(kind.tip).arg(++files), xml),
                                           List(kind.tip), &id))
                << dm->LastError.toStdString();
            return id;
        };
        const auto deleted = [&](qint64 id) {
            return dm->db.Scalar("select sters from avize where id=:id", {{"id", id}}).toInt() == 1;
        };
        const QString first = kind.tip >= 2 ? "4D0C8A1F3B2E9701" : "AVZ-0001";
        const QString second = kind.tip >= 2 ? "4D0C8A1F3B2E9702" : "AVZ-0002";

        const qint64 a = import(first, "ref-1");
        const qint64 b = import(first, "ref-2");
        EXPECT_TRUE(deleted(a));
        // Another document, or another UIT of the same company: another declaration.
        const qint64 c = import(second, "ref-1");
        EXPECT_FALSE(deleted(b));
        // An uploaded declaration stays beside a new file of it.
        dm->db.Execute("update avize set idincarcare='5001' where id=:id", {{"id", b}});
        List(kind.tip).Refresh();
        const qint64 d = import(first, "ref-3");
        EXPECT_FALSE(deleted(b));
        // Without a number (or UIT) two different files are two declarations.
        const qint64 e = import("", "ref-1");
        const qint64 f = import("", "ref-2");
        EXPECT_FALSE(deleted(e));
        EXPECT_EQ(List(kind.tip).RecordCount(), 5);
        for (const qint64 id : {b, c, d, e, f})
            EXPECT_FALSE(deleted(id)) << id;
    }
}

// Another program writes the folder by write-aside-and-rename while the declarations are imported:
// every row lists the number of the very XML stored under it.
TEST_F(DeclarationTest, AFileReplacedWhileItIsImportedIsListedAsStored)
{
    const QStringList paths = {Write("Aviz însoțire 1.xml", TransportXml::Notification("AV-0")),
                               Write("Aviz însoțire 2.xml", TransportXml::Notification("AV-0"))};
    FileReplacer replacer(paths, [](int n) {
        return TransportXml::Notification(QStringLiteral("AV-2026-%1").arg(n, 6, 10, QLatin1Char('0')));
    });
    // On a loaded machine the writer may get little time: go on until the imports met many versions.
    const QString listed =
        "select a.numar_a, s.fisier from avize a join fisiere s on s.id = a.idfisier where a.sters = 0";
    for (int i = 0; i < 20000 &&
                    (i < 200 || replacer.Replaced() < 200 || Count("select count(*) from avize where sters = 0") <= 50);
         ++i)
        ASSERT_TRUE(ImportTransportXml(*dm, paths[i % paths.size()], List(0))) << dm->LastError.toStdString();
    EXPECT_GE(replacer.Stop(), 200);

    const auto rows = dm->db.Select(listed);
    EXPECT_GT(rows.size(), 50u) << "the imports met many versions";
    int disagreeing = 0;
    for (const SqlRow& row : rows) {
        if (!row.values[1].toByteArray().contains("numarDocument=\"" + row.values[0].toString().toUtf8() + "\""))
            ++disagreeing;
    }
    EXPECT_EQ(disagreeing, 0) << "of " << rows.size() << " rows";
}

TEST_F(DeclarationTest, UnknownDeclarantIsRefusedQuotingTheSetting)
{
    SetConfigValue(*dm, "eFcif", "RO12345678");
    const QString path = Write("x.xml", TransportXml::Notification("F1", "RO99999999"));
    EXPECT_FALSE(ImportTransportXml(*dm, path, List(0)));
    EXPECT_EQ(dm->LastError, "Codul fiscal din fisier 99999999 este diferit de RO12345678!!!");
    EXPECT_EQ(Count("select count(*) from fisiere"), 0);
}

// A row that cannot be written takes its stored file with it.
TEST_F(DeclarationTest, AFailedRowLeavesNoStoredFile)
{
    dm->db.Execute("create trigger refuse before insert on avize begin select raise(abort,'disk full'); end");
    EXPECT_ANY_THROW(ImportTransportXml(*dm, Write("n.xml", TransportXml::Notification("F1")), List(0)));
    EXPECT_EQ(Count("select count(*) from fisiere"), 0);
    EXPECT_EQ(List(0).RecordCount(), 0);
}
