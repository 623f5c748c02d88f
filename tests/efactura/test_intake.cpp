// The invoice folder intake over a temporary folder tree, with the stand-in validator run through
// the real JVM.
#include "efactura/intake.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "anaf/maincontext.h"
#include "storage/config.h"
#include "storage/filestore.h"
#include "storage/tdm.h"
#include "support/operationenv.h"
#include "support/filereplacer.h"
#include "support/recordingshell.h"
#include "support/testenv.h"
#include "support/ublfixture.h"
#include "tools/javastandins.h"
#include "tools/javatools.h"

using namespace standins;

namespace {

const QString kScanStatus = QStringLiteral("Verificare fisiere noi eFactura din folder");

// Another program replacing a file of the watched folder (by write-aside-and-rename, over and
// over) from the moment the file was closed for the `closes`-th time after reading, whoever read
// it. The closes are seen through inotify; the replacing goes on until the object goes.
class ReplaceAfterClose
{
public:
    ReplaceAfterClose(const QString& path, int closes, const QByteArray& replacement)
        : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
        const QByteArray name = QFile::encodeName(QFileInfo(path).fileName());
        EXPECT_GE(inotify_add_watch(m_fd, folder.constData(), IN_CLOSE_NOWRITE), 0);
        m_thread = std::thread([this, path, closes, replacement, name] {
            int seen = 0;
            alignas(inotify_event) char buffer[4096];
            while (!m_stop && seen < closes) {
                pollfd wait = {m_fd, POLLIN, 0};
                if (poll(&wait, 1, 50) <= 0)
                    continue;
                const ssize_t length = read(m_fd, buffer, sizeof buffer);
                for (ssize_t at = 0; at < length && seen < closes;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                    if (event->len > 0 && name == event->name)
                        ++seen;
                    at += ssize_t(sizeof(inotify_event) + event->len);
                }
            }
            if (seen == closes)
                m_replacer =
                    std::make_unique<FileReplacer>(QStringList{path}, [replacement](int) { return replacement; });
            m_started = seen == closes;
        });
    }
    ~ReplaceAfterClose()
    {
        m_stop = true;
        m_thread.join();
        m_replacer.reset();
        close(m_fd);
    }
    ReplaceAfterClose(const ReplaceAfterClose&) = delete;
    ReplaceAfterClose& operator=(const ReplaceAfterClose&) = delete;

private:
    int m_fd;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_started{false};
    std::unique_ptr<FileReplacer> m_replacer;
    std::thread m_thread;
};

class Intake : public ::testing::Test, protected OperationEnv
{
protected:
    void SetUp() override
    {
        InstallTools(dm.AppFolder);
        watched = home.Path(QStringLiteral("watched"));
        QDir().mkpath(watched);
        SetConfigValue(dm, QStringLiteral("eFPath"), watched);
        dm.db.Execute(QStringLiteral("insert into cifuri (cif, nume) values (12345678, 'Furnizor')"));
    }

    QString Drop(const QString& relative, const QByteArray& bytes)
    {
        const QString path = watched + QLatin1Char('/') + relative;
        TestHome::WriteFile(path, bytes);
        return path;
    }
    // Invoices the validator has seen since the last call. It reads private copies of them, each
    // under its invoice's name: the invoice is the one the status named for that run.
    QStringList ValidatorRuns()
    {
        const QStringList runs = RunLog(runLog);
        QFile::remove(runLog);
        QStringList invoices;
        const QString prefix = QStringLiteral("Validez factura ");
        const QString suffix = QStringLiteral(" bcp");
        for (; statusSeen < shell.statusHistory.size(); ++statusSeen) {
            const QString& status = shell.statusHistory.at(statusSeen);
            if (status.startsWith(prefix) && status.endsWith(suffix))
                invoices << status.mid(prefix.size(), status.size() - prefix.size() - suffix.size());
        }
        EXPECT_EQ(runs.size(), invoices.size());
        for (int i = 0; i < std::min(runs.size(), invoices.size()); ++i) {
            EXPECT_TRUE(runs[i].startsWith(dm.TempFolder + QStringLiteral("/val-"))) << qPrintable(runs[i]);
            EXPECT_EQ(QFileInfo(runs[i]).fileName(), QFileInfo(invoices[i]).fileName());
        }
        return invoices;
    }
    int SentRows(int status = 1)
    {
        return dm.db
            .Scalar(QStringLiteral("select count(*) from facturi where tip=0 and sters=0 and status=:s"),
                    {{QStringLiteral("s"), status}})
            .toInt();
    }
    int StoredFiles() { return dm.db.Scalar(QStringLiteral("select count(*) from fisiere")).toInt(); }
    QStringList ErrorLog()
    {
        QStringList texts;
        for (const SqlRow& row :
             dm.db.Select(QStringLiteral("select tip from log where acces='Eroare' order by rowid")))
            texts << row.Value(QStringLiteral("tip")).toString();
        return texts;
    }

    QString runLog = home.Path(QStringLiteral("validator-runs.txt"));
    EnvVar logVar{"STANDIN_LOG", runLog.toUtf8()};
    EnvVar noBase{"TIVRA_DOWNLOAD_BASE", ""};
    qsizetype statusSeen = 0;
    QString watched;
    // The caption and the status timer, as the window sees them.
    QStringList& captions = shell.captions;
    QStringList& timerEvents = shell.timerEvents;
};

TEST_F(Intake, NewInvoicesBecomeSentRowsAndKnownFilesAreSkipped)
{
    Drop(QStringLiteral("n1.xml"), InvoiceXml(QStringLiteral("F1")));
    Drop(QStringLiteral("n2.XML"), InvoiceXml(QStringLiteral("F2")));
    Drop(QStringLiteral("n3.xml"), InvoiceXml(QStringLiteral("F3")));
    Drop(QStringLiteral("notes.txt"), "not an invoice");

    ScanInvoiceFolder(main);

    EXPECT_EQ(SentRows(1), 3);
    EXPECT_EQ(StoredFiles(), 3);
    EXPECT_EQ(dm.qFacturi.RecordCount(), 3) << "the sent list is refreshed";
    EXPECT_EQ(ValidatorRuns().size(), 3);
    EXPECT_TRUE(QFileInfo::exists(watched + QStringLiteral("/raspuns/n2.XML_raspuns.txt")));
    EXPECT_TRUE(captions.contains(QStringLiteral("Tivra eFactura adauga XML-uri din folder (0 din 3)")));
    EXPECT_EQ(captions.last(), shell.StandardCaption());
    EXPECT_EQ(timerEvents, QStringList({"stop", "start"}));
    EXPECT_FALSE(shell.busy);
    EXPECT_EQ(shell.status, "");
    EXPECT_TRUE(shell.statusHistory.contains(kScanStatus));
    EXPECT_TRUE(shell.statusHistory.contains(QStringLiteral("Cauta fisiere noi eFactura in ") + watched));
    EXPECT_EQ(ErrorLog(), QStringList());

    // A second scan finds only known files: nothing is validated or added.
    ScanInvoiceFolder(main);
    EXPECT_EQ(ValidatorRuns(), QStringList());
    EXPECT_EQ(SentRows(1), 3);
    EXPECT_EQ(StoredFiles(), 3);
}

// Each accepted file's row shows in the sent list as it arrives; after the scan the new rows
// stand in the list's own order (number descending here), as a reload would place them.
TEST_F(Intake, NewRowsShowAsTheyArriveAndEndInTheListsOrder)
{
    for (const char* number : {"F1", "F2", "F3"})
        Drop(QStringLiteral("n%1.xml").arg(QLatin1String(number)), InvoiceXml(QLatin1String(number)));
    QStringList seen; // the numbers listed whenever a row comes in
    QObject::connect(&dm.qFacturi, &Dataset::RowInserted,
                     [&](int row) { seen << dm.qFacturi.Value(row, QStringLiteral("numar_f")).toString(); });

    ScanInvoiceFolder(main);

    EXPECT_EQ(seen, QStringList({"F1", "F2", "F3"}));
    QStringList listed;
    for (int row = 0; row < dm.qFacturi.RecordCount(); ++row)
        listed << dm.qFacturi.Value(row, QStringLiteral("numar_f")).toString();
    EXPECT_EQ(listed, QStringList({"F3", "F2", "F1"}));
}

// After a scan the sent list stands as a full read of the table gives it, the new rows placed
// among the old ones by the list's order (date, then number, descending), without the list being
// read again: the partner search laid out before the scan serves the next keystroke as it was.
TEST_F(Intake, RowsTakenInStandAsAFullReadGivesThem)
{
    const struct
    {
        int id;
        const char* date;
        const char* number;
        const char* partner;
    } seeded[] = {
        {101, "2026-12-01", "F9", "Client Ștefănescu SRL"},
        {102, "2026-11-30", "F25", "Beta Distribuție"},
        {103, "2026-11-30", "F0", "CLIENT Nou"},
        {104, "2026-11-01", "F7", "Gama"},
    };
    for (const auto& row : seeded)
        dm.db.Execute(QStringLiteral("insert into facturi (id,tip,cif,cifcl,data_f,numar_f,cod,partener,status,sters) "
                                     "values (:id,0,12345678,87654321,:d,:n,'380',:p,3,0)"),
                      {{QStringLiteral("id"), row.id},
                       {QStringLiteral("d"), QString::fromLatin1(row.date)},
                       {QStringLiteral("n"), QString::fromLatin1(row.number)},
                       {QStringLiteral("p"), QString::fromUtf8(row.partner)}});
    Dataset& list = dm.qFacturi;
    list.Refresh();
    list.PrepareTextFilter(QStringLiteral("partener"), true); // the partner box took the focus
    list.RefreshRecords({101});                               // the keys are laid out once
    const int made = list.FilterColumnsMade();
    for (const char* number : {"F1", "F3", "F2"})
        Drop(QStringLiteral("n%1.xml").arg(QLatin1String(number)), InvoiceXml(QLatin1String(number)));

    ScanInvoiceFolder(main);

    const auto rows = [](const Dataset& l) {
        QStringList out;
        for (int r = 0; r < l.RecordCount(); ++r) {
            QStringList cells;
            for (const QString& field : l.FieldNames())
                cells << l.Value(r, field).toString();
            out << cells.join(QLatin1Char('|'));
        }
        return out;
    };
    Dataset fresh(dm.db, list.Definition());
    fresh.ApplyFilter(list.Filter());
    fresh.Open();
    EXPECT_EQ(rows(list), rows(fresh));
    QStringList numbers;
    for (int r = 0; r < list.RecordCount(); ++r)
        numbers << list.Value(r, QStringLiteral("numar_f")).toString();
    EXPECT_EQ(numbers, QStringList({"F9", "F3", "F25", "F2", "F1", "F0", "F7"}));

    DatasetFilter search;
    search.Like(QStringLiteral("partener"), QStringLiteral("%CLIENT%"), true);
    dm.AddSentListRule(search);
    list.ApplyFilter(search);
    fresh.ApplyFilter(search);
    EXPECT_EQ(rows(list), rows(fresh));
    EXPECT_EQ(list.RecordCount(), 5);
    EXPECT_EQ(list.FilterColumnsMade(), made) << "the list was not read again";
}

TEST_F(Intake, KnownMeansSameNameEndingAndSameBytes)
{
    const QByteArray bytes = InvoiceXml(QStringLiteral("K1"));
    const QString elsewhere = home.Path(QStringLiteral("elsewhere/k1.xml"));
    TestHome::WriteFile(elsewhere, bytes);
    TestHome::WriteFile(home.Path(QStringLiteral("elsewhere/a-b.xml")), InvoiceXml(QStringLiteral("K2")));
    StoreFile(dm, elsewhere);
    StoreFile(dm, home.Path(QStringLiteral("elsewhere/a-b.xml")));

    Drop(QStringLiteral("k1.xml"), bytes);                              // same bytes, same name: known
    Drop(QStringLiteral("a_b.xml"), InvoiceXml(QStringLiteral("K2")));  // "_" matches "-": known
    Drop(QStringLiteral("K1copy.xml"), bytes);                          // other name: new
    Drop(QStringLiteral("it's.xml"), InvoiceXml(QStringLiteral("K4"))); // apostrophe is just a character
    ScanInvoiceFolder(main);

    QStringList runs = ValidatorRuns();
    runs.sort();
    EXPECT_EQ(runs, QStringList({watched + "/K1copy.xml", watched + "/it's.xml"}));
    EXPECT_EQ(SentRows(1), 2);

    // Changed bytes under a known name make the file new again.
    Drop(QStringLiteral("k1.xml"), InvoiceXml(QStringLiteral("K5")));
    ScanInvoiceFolder(main);
    EXPECT_EQ(ValidatorRuns(), QStringList({watched + "/k1.xml"}));
    EXPECT_EQ(SentRows(1), 3);
}

TEST_F(Intake, PositiveAnswerFileSparesTheValidator)
{
    const struct
    {
        QString where; // relative to the watched folder
        QByteArray answer;
    } cases[] = {
        {"p1.xml_raspuns.txt", "  OK \r\n"},
        {"p2.xml_raspuns.txt", "o\nk\n"},
        {"raspuns/p3.xml_raspuns.txt", "ok"},
    };
    int number = 1;
    for (const auto& c : cases) {
        Drop(QStringLiteral("p%1.xml").arg(number), InvoiceXml(QStringLiteral("P%1").arg(number)));
        Drop(c.where, c.answer);
        ++number;
    }
    ScanInvoiceFolder(main);
    EXPECT_EQ(ValidatorRuns(), QStringList());
    EXPECT_EQ(SentRows(1), 3);
}

TEST_F(Intake, CaptionFollowsKnownFilesAtTenthsAndShowsEveryFileTakenIn)
{
    // 300 known files with two new ones among them (answered "ok" beside them, no validator).
    for (int i = 0; i < 300; ++i)
        StoreFile(dm, Drop(QStringLiteral("k%1.xml").arg(i, 3, 10, QLatin1Char('0')),
                           InvoiceXml(QStringLiteral("K%1").arg(i))));
    for (const char* name : {"k100n", "k250n"}) {
        Drop(QLatin1String(name) + QStringLiteral(".xml"), InvoiceXml(QLatin1String(name)));
        Drop(QLatin1String(name) + QStringLiteral(".xml_raspuns.txt"), "ok");
    }
    QElapsedTimer clock;
    clock.start();
    ScanInvoiceFolder(main);
    const qint64 elapsed = clock.elapsed();

    EXPECT_EQ(SentRows(1), 2);
    const QString scan = QStringLiteral("Tivra eFactura adauga XML-uri din folder (%1 din 302)");
    EXPECT_TRUE(captions.contains(scan.arg(0)));
    // k100n.xml and k250n.xml come right after k100.xml and k250.xml.
    EXPECT_TRUE(captions.contains(scan.arg(101)));
    EXPECT_TRUE(captions.contains(scan.arg(252)));
    EXPECT_EQ(captions.last(), shell.StandardCaption());
    // The standard caption twice, the first file, the two taken in, one a tenth of a second.
    EXPECT_LE(captions.size(), 5 + elapsed / 100 + 1) << captions.size() << " captions in " << elapsed << " ms";
}

TEST_F(Intake, RejectedFileIsReportedOnceAndNotValidatedAgainWhileUnchanged)
{
    const QString path = Drop(QStringLiteral("f_reject.xml"), InvoiceXml(QStringLiteral("R1")));
    ScanInvoiceFolder(main);

    EXPECT_EQ(ValidatorRuns(), QStringList({path, path})) << "no answer file: validated twice";
    const QString text = QStringLiteral("E1 valoare gresita\n\nE2 lipseste cumparatorul\nPentru fisierul ") + path;
    EXPECT_EQ(shell.notifications, QStringList({QStringLiteral("Eroare!!!|") + text}));
    EXPECT_EQ(ErrorLog(), QStringList({text}));
    EXPECT_TRUE(QFileInfo::exists(watched + QStringLiteral("/raspuns/f_reject.xml_raspuns.txt")));
    EXPECT_EQ(SentRows(1), 0);
    EXPECT_EQ(StoredFiles(), 0);

    ScanInvoiceFolder(main);
    EXPECT_EQ(ValidatorRuns(), QStringList());
    EXPECT_EQ(shell.notifications.size(), 1);

    // Changed bytes are validated again (once: the negative answer file is there already).
    Drop(QStringLiteral("f_reject.xml"), InvoiceXml(QStringLiteral("R2")));
    ScanInvoiceFolder(main);
    EXPECT_EQ(ValidatorRuns(), QStringList({path}));
    EXPECT_EQ(shell.notifications.size(), 2);
}

// The validator judges the bytes that are stored: another program replacing an accepted invoice
// with one the validator refuses, right after the intake (or anyone) read it the first, second or
// third time, never gets the refused one stored as valid. The intake reads the file once; the
// validator reads a private copy.
TEST_F(Intake, InvoiceReplacedWhileTakenInIsStoredOnlyAsValidated)
{
    for (int closes = 1; closes <= 3; ++closes) {
        SCOPED_TRACE(closes);
        const QString number = QStringLiteral("ÎNLOCUIT-ȘTEFĂNEȘTI-%1").arg(closes);
        const QByteArray good = InvoiceXml(number);
        QByteArray refused = good;
        refused.replace("<cbc:ID>", "<!-- REFUZAT-LA-VALIDARE --><cbc:ID>");
        ASSERT_NE(refused, good);
        const QString path = Drop(QStringLiteral("inlocuita-%1.xml").arg(closes), good);
        {
            ReplaceAfterClose replacer(path, closes, refused);
            ScanInvoiceFolder(main);
        }
        ValidatorRuns();
        const auto md5 = [](const QByteArray& bytes) {
            return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper());
        };
        EXPECT_EQ(dm.db
                      .Scalar(QStringLiteral("select count(*) from facturi f join fisiere s on s.id=f.idfisier "
                                             "where f.status=1 and s.crc=:crc"),
                              {{QStringLiteral("crc"), md5(refused)}})
                      .toInt(),
                  0)
            << "a refused invoice was stored as valid";
        // Stored: the accepted invoice, whole, with the validator's "ok"; else its refusal.
        const QVariant storedMd5 =
            dm.db.Scalar(QStringLiteral("select s.crc from facturi f join fisiere s on s.id=f.idfisier "
                                        "where f.numar_f=:n and f.status=1"),
                         {{QStringLiteral("n"), number}});
        const QString answer =
            QString::fromUtf8(TestHome::ReadFile(watched + QStringLiteral("/raspuns/") + QFileInfo(path).fileName() +
                                                 QStringLiteral("_raspuns.txt")))
                .trimmed();
        if (storedMd5.isValid()) {
            EXPECT_EQ(storedMd5.toString(), md5(good));
            EXPECT_EQ(answer, QStringLiteral("ok"));
        } else {
            EXPECT_EQ(answer, QStringLiteral("E9 continut refuzat"));
        }
        QFile::remove(path);
    }
    EXPECT_EQ(QDir(dm.TempFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList())
        << "the validator's copies are removed";
}

TEST_F(Intake, RefusedImportIsReported)
{
    const QString path = Drop(QStringLiteral("other.xml"), InvoiceXml(QStringLiteral("O1"), QStringLiteral("RO999")));
    ScanInvoiceFolder(main);
    ASSERT_EQ(shell.notifications.size(), 1);
    EXPECT_TRUE(shell.notifications[0].startsWith(
        QStringLiteral("Eroare!!!|Codul fiscal din fisier 999 este diferit de 12345678!!!")));
    EXPECT_TRUE(shell.notifications[0].endsWith(QStringLiteral("\nPentru fisierul ") + path));
    EXPECT_EQ(SentRows(1), 0);
}

TEST_F(Intake, FailureEndingTheScanIsReportedAndLosesNoFile)
{
    const QString first = Drop(QStringLiteral("e1.xml"), InvoiceXml(QStringLiteral("E1")));
    Drop(QStringLiteral("e2.xml"), InvoiceXml(QStringLiteral("E2")));
    Drop(QStringLiteral("e1.xml_raspuns.txt"), "ok");
    Drop(QStringLiteral("e2.xml_raspuns.txt"), "ok");
    const QString picked = home.Path(QStringLiteral("pick/m1.xml"));
    TestHome::WriteFile(picked, InvoiceXml(QStringLiteral("M1")));
    TestHome::WriteFile(picked + QStringLiteral("_raspuns.txt"), "ok");
    // The rows cannot be written, nor the log, as on a full disk.
    dm.db.Execute(
        QStringLiteral("create trigger refuse before insert on facturi begin select raise(abort,'disk full'); end"));
    dm.db.Execute(
        QStringLiteral("create trigger refuse_log before insert on log begin select raise(abort,'disk full'); end"));

    ScanInvoiceFolder(main);
    EXPECT_EQ(shell.notifications,
              QStringList({QStringLiteral("Eroare!!!|Eroare adaugare fisier\ndisk full\nPentru fisierul ") + first}));
    EXPECT_EQ(timerEvents, QStringList({"stop", "start"}));
    EXPECT_FALSE(shell.busy);
    AddInvoiceFileCommand(main, picked);
    EXPECT_EQ(shell.messages, QStringList({QStringLiteral("Eroare incarcare!\ndisk full")}));
    EXPECT_EQ(StoredFiles(), 0);
    EXPECT_EQ(SentRows(1), 0);

    // Once the rows can be written, the next scan and the next add take every file in.
    dm.db.Execute(QStringLiteral("drop trigger refuse"));
    dm.db.Execute(QStringLiteral("drop trigger refuse_log"));
    ScanInvoiceFolder(main);
    AddInvoiceFileCommand(main, picked);
    EXPECT_EQ(SentRows(1), 3);
    EXPECT_EQ(StoredFiles(), 3);
    EXPECT_EQ(shell.notifications.size(), 1);
    EXPECT_EQ(shell.messages.size(), 1);
}

// Entries of the watched folder that are no invoice files: links to /proc and to devices, FIFOs,
// sockets and a huge sparse file. None hangs the scan or is read past the size limit (the link to
// /proc/self/pagemap claims 0 bytes and would give hundreds of gigabytes); each is refused with a
// clear text, once, while it stays as it is.
TEST_F(Intake, SystemEntriesLinksAndHugeFilesAreRefusedOnceAndNeverHang)
{
    const QString notRegular =
        QStringLiteral("Eroare fisier xml!\nNu este un fisier obisnuit (dispozitiv, FIFO sau socket)");
    const QString tooLarge = QStringLiteral("Eroare fisier xml!\nFisierul depaseste 10 MB");
    const QString link = QStringLiteral("link");
    struct Case
    {
        QString name;
        QString kind;    // "link" to `target`, "fifo", "socket", "sparse"
        QString target;  // of a link
        QString refusal; // the start of its journal row; "" when nothing is said
        bool answer;     // a positive answer file beside it (no validator)
    };
    const Case cases[] = {
        {"pagemap.xml", link, "/proc/self/pagemap", tooLarge, true},
        {"version.xml", link, "/proc/version", "Eroare fisier xml!\n", true},
        {"zero.xml", link, "/dev/zero", notRegular, false},
        {"null.xml", link, "/dev/null", notRegular, false},
        {"fifo.xml", "fifo", "", notRegular, false},
        {"socket.xml", "socket", "", notRegular, false},
        {"broken.xml", link, "/nonexistent/gone.xml", "", false},
        {"big.xml", "sparse", "", tooLarge, false},
    };
    int sock = -1;
    for (const Case& c : cases) {
        const QString path = watched + QLatin1Char('/') + c.name;
        if (c.kind == link) {
            ASSERT_TRUE(QFile::link(c.target, path)) << c.name.toStdString();
        } else if (c.kind == "fifo") {
            ASSERT_EQ(mkfifo(QFile::encodeName(path).constData(), 0644), 0);
        } else if (c.kind == "socket") {
            sock = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const QByteArray socketPath = QFile::encodeName(path);
            ASSERT_LT(size_t(socketPath.size()), sizeof address.sun_path);
            std::memcpy(address.sun_path, socketPath.constData(), size_t(socketPath.size()));
            ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        } else {
            // 4 GiB that take no room on disk.
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            ASSERT_TRUE(file.resize(qint64(4) << 30));
        }
        if (c.answer)
            Drop(c.name + QStringLiteral("_raspuns.txt"), "ok");
    }
    const QString good = Drop(QStringLiteral("b.xml"), InvoiceXml(QStringLiteral("G1")));
    Drop(QStringLiteral("b.xml_raspuns.txt"), "ok");
    // An invoice whose answer file is such a link: its answer cannot be read, so it goes to the
    // validator (no Java here: a JVM cannot start within the child's bounds).
    const QString answered = Drop(QStringLiteral("c.xml"), InvoiceXml(QStringLiteral("G2")));
    ASSERT_TRUE(QFile::link(QStringLiteral("/proc/self/pagemap"), answered + QStringLiteral("_raspuns.txt")));
    EnvVar noJava("TIVRA_JAVA", "/nonexistent/java");

    // The scans run in a child with bounded time and memory, over its own connection: /proc/self
    // is the child, and each entry stays as it is from one of its scans to the next.
    ASSERT_EXIT(
        {
            BoundThisProcess();
            RecordingShell childShell;
            Tdm childDm({}, childShell, home.Root());
            MainContext child;
            child.dm = &childDm;
            ScanInvoiceFolder(child);
            ScanInvoiceFolder(child);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(SentRows(1), 1);
    EXPECT_EQ(dm.db.Scalar(QStringLiteral("select cale from fisiere")).toString(), good);
    const QStringList errors = ErrorLog();
    EXPECT_EQ(errors.filter(QStringLiteral("Java sau duk incomplet!!!")).size(), 1);
    EXPECT_TRUE(errors.filter(QStringLiteral("Java sau duk incomplet!!!")).value(0).endsWith(answered));
    for (const Case& c : cases) {
        const QString suffix = QStringLiteral("\nPentru fisierul ") + watched + QLatin1Char('/') + c.name;
        const auto rows = std::count_if(errors.begin(), errors.end(), [&](const QString& row) {
            return row.startsWith(c.refusal) && row.endsWith(suffix);
        });
        EXPECT_EQ(rows, c.refusal.isEmpty() ? 0 : 1)
            << c.name.toStdString() << ": " << errors.join(" | ").toStdString();
    }
    EXPECT_EQ(errors.size(), 8) << errors.join(" | ").toStdString();
    ::close(sock);
}

// Whatever a file was refused for, it is reported (the alert and its journal row) once while it
// stays as it was, over any number of scans; changed, or gone and back, it is reported again.
TEST_F(Intake, RefusedFileIsReportedOnceWhileUnchanged)
{
    struct Case
    {
        QString name;
        QByteArray bytes;
        QString refusal; // the start of its report
        bool answer;     // a positive answer file beside it
    };
    const Case cases[] = {
        {"foreign.xml", InvoiceXml(QStringLiteral("O1"), QStringLiteral("RO999")),
         "Codul fiscal din fisier 999 este diferit de 12345678!!!", true},
        {"f_reject.xml", InvoiceXml(QStringLiteral("R1")), "E1 valoare gresita", false},
        {"broken.xml", "<Invoice><cbc:ID>", "Eroare fisier xml!\n", true},
    };
    for (const Case& c : cases) {
        Drop(c.name, c.bytes);
        if (c.answer)
            Drop(c.name + QStringLiteral("_raspuns.txt"), "ok");
    }
    ASSERT_EQ(mkfifo(QFile::encodeName(watched + QStringLiteral("/fifo.xml")).constData(), 0644), 0);
    {
        QFile file(watched + QStringLiteral("/big.xml"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(qint64(11) << 20));
    }
    const auto reportsOf = [this](const QString& name) {
        const QString suffix = QStringLiteral("\nPentru fisierul ") + watched + QLatin1Char('/') + name;
        int journal = 0;
        for (const QString& row : ErrorLog())
            journal += row.endsWith(suffix) ? 1 : 0;
        int alerts = 0;
        for (const QString& alert : shell.notifications)
            alerts += alert.startsWith(QStringLiteral("Eroare!!!|")) && alert.endsWith(suffix) ? 1 : 0;
        EXPECT_EQ(alerts, journal) << name.toStdString();
        return journal;
    };
    const QStringList names = {"foreign.xml", "f_reject.xml", "broken.xml", "fifo.xml", "big.xml"};

    for (int scan = 0; scan < 3; ++scan)
        ScanInvoiceFolder(main);
    for (const QString& name : names)
        EXPECT_EQ(reportsOf(name), 1) << name.toStdString();
    for (const Case& c : cases) {
        const QString suffix = QStringLiteral("\nPentru fisierul ") + watched + QLatin1Char('/') + c.name;
        const QStringList rows = ErrorLog();
        EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const QString& row) {
            return row.startsWith(c.refusal) && row.endsWith(suffix);
        })) << c.name.toStdString();
    }
    EXPECT_EQ(ValidatorRuns(), QStringList({watched + "/f_reject.xml", watched + "/f_reject.xml"}));
    EXPECT_EQ(SentRows(1), 0);

    // Changed: reported again, once.
    Drop(QStringLiteral("foreign.xml"), InvoiceXml(QStringLiteral("O2"), QStringLiteral("RO999")));
    ScanInvoiceFolder(main);
    ScanInvoiceFolder(main);
    EXPECT_EQ(reportsOf(QStringLiteral("foreign.xml")), 2);

    // Gone for a scan and back unchanged (its time kept): reported again, once.
    const QString aside = home.Path(QStringLiteral("f_reject.xml"));
    ASSERT_TRUE(QFile::rename(watched + QStringLiteral("/f_reject.xml"), aside));
    ScanInvoiceFolder(main);
    ASSERT_TRUE(QFile::rename(aside, watched + QStringLiteral("/f_reject.xml")));
    ScanInvoiceFolder(main);
    ScanInvoiceFolder(main);
    EXPECT_EQ(reportsOf(QStringLiteral("f_reject.xml")), 2);
    EXPECT_EQ(reportsOf(QStringLiteral("broken.xml")), 1);
    EXPECT_EQ(reportsOf(QStringLiteral("big.xml")), 1);
}

// Out of the box no validator is installed and nothing can be fetched: each new invoice is refused
// with a text that says what is missing and where it goes, once.
TEST_F(Intake, MissingValidatorSaysWhatToInstall)
{
    QDir(dm.AppFolder + QStringLiteral("duk/") + kValidatorFolder).removeRecursively();
    const QString path = Drop(QStringLiteral("n1.xml"), InvoiceXml(QStringLiteral("T1")));
    ScanInvoiceFolder(main);
    ScanInvoiceFolder(main);
    ASSERT_EQ(shell.notifications.size(), 1);
    const QString duk = dm.AppFolder + QStringLiteral("duk/") + kValidatorFolder;
    EXPECT_EQ(ErrorLog(), QStringList({QStringLiteral("Eroare descarcare duk\nValidatorul ANAF DUKIntegrator nu este "
                                                      "instalat: lipseste ") +
                                       duk +
                                       QStringLiteral("/DUKIntegrator.jar.\nDescarcati kitul DUKIntegrator de "
                                                      "pe www.anaf.ro (Servicii online > Descarcare declaratii) "
                                                      "si copiati continutul folderului \"dist\" din kit in ") +
                                       duk + QStringLiteral("; sau setati download_base in tivra.ini (vezi README).") +
                                       QStringLiteral("\nPentru fisierul ") + path}));

    // Once it is there, the next scan takes the invoice in.
    InstallTools(dm.AppFolder);
    ScanInvoiceFolder(main);
    EXPECT_EQ(SentRows(1), 1);
}

TEST_F(Intake, SubfoldersAreListedFirstOnlyWhenAsked)
{
    Drop(QStringLiteral("sub/a.xml"), InvoiceXml(QStringLiteral("S1")));
    Drop(QStringLiteral("b.xml"), InvoiceXml(QStringLiteral("S2")));
    ScanInvoiceFolder(main);
    EXPECT_EQ(ValidatorRuns(), QStringList({watched + "/b.xml"}));

    SetConfigValue(dm, QStringLiteral("cauta_subdirectoare"), QStringLiteral("True"));
    Drop(QStringLiteral("c.xml"), InvoiceXml(QStringLiteral("S3")));
    ScanInvoiceFolder(main);
    EXPECT_EQ(ValidatorRuns(), QStringList({watched + "/sub/a.xml", watched + "/c.xml"}));
    EXPECT_TRUE(QFileInfo::exists(watched + QStringLiteral("/sub/raspuns/a.xml_raspuns.txt")));
    EXPECT_EQ(SentRows(1), 3);
}

TEST_F(Intake, BusyOrMissingFolder)
{
    Drop(QStringLiteral("n1.xml"), InvoiceXml(QStringLiteral("B1")));
    shell.busy = true;
    ScanInvoiceFolder(main);
    EXPECT_EQ(timerEvents, QStringList());
    EXPECT_FALSE(shell.statusHistory.contains(kScanStatus));
    EXPECT_EQ(SentRows(1), 0);

    shell.busy = false;
    SetConfigValue(dm, QStringLiteral("eFPath"), home.Path(QStringLiteral("missing")));
    ScanInvoiceFolder(main);
    EXPECT_EQ(timerEvents, QStringList({"stop", "start"})) << "the status timer is re-armed";
    EXPECT_FALSE(shell.busy);
    EXPECT_EQ(SentRows(1), 0);
}

TEST_F(Intake, AnswerFilesWrittenInTheTreeDoNotSetOffEndlessRescans)
{
    // What the folder watcher sees: any file of the tree written since the last look.
    const auto treeState = [this] {
        QStringList state;
        QDirIterator it(watched, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo info(it.next());
            state << info.filePath() + QLatin1Char('|') + QString::number(info.size()) + QLatin1Char('|') +
                         QString::number(info.lastModified().toMSecsSinceEpoch());
        }
        state.sort();
        return state;
    };

    Drop(QStringLiteral("w1.xml"), InvoiceXml(QStringLiteral("W1")));
    Drop(QStringLiteral("w_reject1.xml"), InvoiceXml(QStringLiteral("W2")));
    Drop(QStringLiteral("w_reject2.xml"), InvoiceXml(QStringLiteral("W3")));

    int scans = 0;
    QStringList before;
    do {
        before = treeState();
        eFactNotifChanged(main);
        ++scans;
    } while (treeState() != before && scans < 10);

    EXPECT_EQ(scans, 2) << "the answers of the first scan cause one more scan, which writes nothing";
    EXPECT_EQ(ValidatorRuns().size(), 5) << "the good file once, each rejected file twice";
    EXPECT_EQ(SentRows(1), 1);
    EXPECT_EQ(shell.notifications.size(), 2);
}

TEST_F(Intake, AddFileByHand)
{
    // A positive answer beside the file: no validator run.
    const QString good = home.Path(QStringLiteral("pick/g1.xml"));
    TestHome::WriteFile(good, InvoiceXml(QStringLiteral("A1")));
    TestHome::WriteFile(good + QStringLiteral("_raspuns.txt"), "ok");
    AddInvoiceFileCommand(main, good);
    EXPECT_EQ(SentRows(1), 1);
    EXPECT_EQ(ValidatorRuns(), QStringList());

    // No answer: validated once, the answer lands beside the file.
    const QString bad = home.Path(QStringLiteral("pick/g_reject.xml"));
    TestHome::WriteFile(bad, InvoiceXml(QStringLiteral("A2")));
    AddInvoiceFileCommand(main, bad);
    EXPECT_EQ(ValidatorRuns(), QStringList({bad}));
    EXPECT_TRUE(QFileInfo::exists(bad + QStringLiteral("_raspuns.txt")));
    ASSERT_EQ(shell.messages.size(), 1);
    EXPECT_EQ(shell.messages[0],
              QStringLiteral("Eroare validare eFactura \nE1 valoare gresita\n\nE2 lipseste cumparatorul"));

    const QString foreign = home.Path(QStringLiteral("pick/g3.xml"));
    TestHome::WriteFile(foreign, InvoiceXml(QStringLiteral("A3"), QStringLiteral("RO999")));
    AddInvoiceFileCommand(main, foreign);
    ASSERT_EQ(shell.messages.size(), 2);
    EXPECT_TRUE(shell.messages[1].startsWith(QStringLiteral("Codul fiscal din fisier 999")));

    AddInvoiceFileCommand(main, QString()); // the dialog was cancelled
    EXPECT_EQ(shell.messages.size(), 2);
    EXPECT_FALSE(shell.busy);
    EXPECT_EQ(SentRows(1), 1);
}

// "Adauga fisier" holds the busy state and has written its log row while its dialog is open, so a
// folder change reported meanwhile starts no scan under the dialog.
TEST_F(Intake, AddFileHoldsTheBusyStateWhileItsDialogIsOpen)
{
    Drop(QStringLiteral("w1.xml"), InvoiceXml(QStringLiteral("W1")));
    const QString picked = home.Path(QStringLiteral("pick/p1.xml"));
    TestHome::WriteFile(picked, InvoiceXml(QStringLiteral("P1")));
    TestHome::WriteFile(picked + QStringLiteral("_raspuns.txt"), "ok");
    bool busyInDialog = false;
    QStringList logInDialog;
    AddInvoiceFileCommand(main, [&]() {
        busyInDialog = shell.busy;
        for (const SqlRow& row : dm.db.Select(QStringLiteral("select tip from log where acces='log' order by rowid")))
            logInDialog << row.values[0].toString();
        ScanInvoiceFolder(main); // the watcher reports the dropped file while the dialog is open
        return picked;
    });
    EXPECT_TRUE(busyInDialog);
    EXPECT_EQ(logInDialog, QStringList({QStringLiteral("Adauga fisier")}));
    EXPECT_EQ(ValidatorRuns(), QStringList());
    EXPECT_EQ(SentRows(1), 1);
    EXPECT_FALSE(shell.busy);
}

TEST_F(Intake, DeletedInvoiceIsNotTakenInAgain)
{
    Drop(QStringLiteral("d1.xml"), InvoiceXml(QStringLiteral("D1")));
    ScanInvoiceFolder(main);
    ASSERT_EQ(SentRows(1), 1);
    dm.qFacturi.First();

    shell.yesNoAnswers = {false};
    DeleteSentInvoiceCommand(main);
    EXPECT_EQ(SentRows(1), 1);
    shell.yesNoAnswers = {true};
    DeleteSentInvoiceCommand(main);
    EXPECT_EQ(SentRows(1), 0);
    EXPECT_EQ(shell.questions.last(), QStringLiteral("ATENTIE!|Doriti sa stergeti factura selectata?"));

    ValidatorRuns();
    ScanInvoiceFolder(main);
    EXPECT_EQ(ValidatorRuns(), QStringList());
    EXPECT_EQ(SentRows(1), 0);
}

TEST_F(Intake, TransportFilesAreOnlyCounted)
{
    const QString folder = home.Path(QStringLiteral("etransport"));
    TestHome::WriteFile(folder + QStringLiteral("/a.xml"), "<a/>");
    TestHome::WriteFile(folder + QStringLiteral("/b.XML"), "<b/>");
    TestHome::WriteFile(folder + QStringLiteral("/c.txt"), "c");
    TestHome::WriteFile(folder + QStringLiteral("/sub/d.xml"), "<d/>");
    SetConfigValue(dm, QStringLiteral("eTPath"), folder);
    EXPECT_EQ(CountTransportFiles(main), 2);
    EXPECT_EQ(shell.position, 2);
    EXPECT_FALSE(shell.busy);
    EXPECT_EQ(dm.db.Scalar(QStringLiteral("select count(*) from avize")).toInt(), 0);
}

} // namespace
