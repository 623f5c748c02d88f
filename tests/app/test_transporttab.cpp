// The eTransport tab: its sheets and commands, the confirmation panel, against the emulated
// authority and a real window under the offscreen platform.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFrame>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableView>

#include <gtest/gtest.h>

#include "app/transporttab.h"
#include "efactura/status.h"
#include "etransport/importdeclaration.h"
#include "etransport/kinds.h"
#include "etransport/upload.h"
#include "storage/companies.h"
#include "support/fulldisk.h"
#include "support/keys.h"
#include "support/pump.h"
#include "support/transportworld.h"

namespace {

class TransportTabTest : public ::testing::Test, public TransportWorld
{
protected:
    void SetUp() override
    {
        pageControl = new QWidget(&window);
        tab = new ETransportTab(main, &window, pageControl, pageControl);
        tab->enqueue = [this](const QString& handler, QObject*) { queued << handler; };
        tab->chooseFile = [this]() { return chosen; };
        tab->pickView = [this]() { return view; };
        tab->showFile = [this](const QString& path) {
            shownPath = path;
            shownText = TestHome::ReadFile(path);
        };
        window.resize(924, 594);
        tab->resize(900, 500);
        window.show();
        tab->eTransportShow();
    }

    qint64 Add(int tip, const QString& name, const QByteArray& xml)
    {
        chosen = Write(name, xml);
        const int before = DeclarationList(*dm, tip).RecordCount();
        ClickAdd(tip);
        EXPECT_EQ(DeclarationList(*dm, tip).RecordCount(), before + 1) << shell.messages.join("|").toStdString();
        return DeclarationList(*dm, tip).AsInt("id");
    }
    void ClickAdd(int tip) { tab->Sheet(tip).add->click(); }

    QWidget window;
    QWidget* pageControl = nullptr;
    ETransportTab* tab = nullptr;
    QStringList queued;
    QString chosen;
    int view = 0;
    QString shownPath;
    QByteArray shownText;
};

} // namespace

TEST_F(TransportTabTest, SheetsButtonsAndColumnsFollowTheirKind)
{
    const QStringList captions = {"Notificari", "Corectii", "Stergeri", "Modificari vehicul"};
    const QStringList adds = {"Adauga notificare", "Adauga corectie", "Adauga stergere", "Adauga modificare"};
    const QStringList addNames = {"Button20", "Button23", "Button28", "Button34"};
    const int columns[] = {8, 7, 5, 5};
    ASSERT_EQ(tab->eTransportPC->count(), 4);
    for (int tip = 0; tip < 4; ++tip) {
        SCOPED_TRACE(tip);
        const DeclarationSheet& sheet = tab->Sheet(tip);
        EXPECT_EQ(tab->eTransportPC->tabText(tip), captions[tip]);
        EXPECT_EQ(sheet.add->text(), adds[tip]);
        EXPECT_EQ(sheet.add->objectName(), addNames[tip]);
        EXPECT_EQ(sheet.remove->text(), "Sterge");
        EXPECT_EQ(sheet.upload->text(), "Incarca acum");
        EXPECT_EQ(sheet.status->toolTip(), "Incarca fisierul selectat acum");
        EXPECT_EQ(sheet.details->text(), "Detalii");
        EXPECT_EQ(sheet.grid->model()->columnCount(), columns[tip]);
        EXPECT_EQ(sheet.grid->model()->headerData(0, Qt::Horizontal).toString(), "Nr. crt.");
    }
    // The confirmation's status check and column are there, and hidden.
    EXPECT_TRUE(tab->Button39->isVisible());
    EXPECT_FALSE(tab->Button41->isVisible());
    EXPECT_TRUE(tab->Sheet(0).grid->isColumnHidden(7));
    EXPECT_FALSE(tab->confirmAviz->isVisible());
}

TEST_F(TransportTabTest, AddShowsWhyAFileIsRefused)
{
    chosen = Write("n.xml", TransportXml::Notification("F1"));
    ClickAdd(1);
    EXPECT_EQ(shell.messages,
              QStringList({"Eroare structura fisier xml eTransport (Fiesierul selectat nu este corectie)!"}));
    chosen = home.Path("gone.xml");
    ClickAdd(0);
    EXPECT_EQ(shell.messages.last(), "Eroare incarcare!");
    chosen.clear(); // a cancelled dialog
    ClickAdd(0);
    EXPECT_EQ(shell.messages.size(), 2);
    EXPECT_EQ(dm->qAvize.RecordCount(), 0);
    EXPECT_EQ(shell.busyChanges, QList<int>({1, -1, 1, -1}));
    EXPECT_FALSE(shell.busy);
}

// With "Incarca imediat dupa adaugare" the added declaration goes out at once; adding the same
// file again uploads its row only while it has no upload index.
TEST_F(TransportTabTest, AddUploadsAtOnceWhenAsked)
{
    tab->incarca_dupa_adaugare->setChecked(true);
    EXPECT_EQ(GetConfigValue(*dm, "incarca_dupa_adaugare", ""), "1");
    service.RefuseNextUpload({"Refuzat"});
    const qint64 id = Add(0, "n.xml", TransportXml::Notification("F1"));
    EXPECT_EQ(shell.messages, QStringList({"Eroare:Refuzat"}));
    EXPECT_EQ(Column(id, "status").toInt(), 4);
    ClickAdd(0); // the same file: its row is uploaded again
    EXPECT_EQ(Column(id, "status").toInt(), 2);
    ClickAdd(0); // now it has an index: nothing is sent, nothing said
    EXPECT_EQ(service.Uploads().size(), 2u);
    EXPECT_EQ(shell.messages.size(), 1);

    tab->incarca_dupa_adaugare->setChecked(false);
    EXPECT_EQ(GetConfigValue(*dm, "incarca_dupa_adaugare", ""), "0");
    Add(0, "m.xml", TransportXml::Notification("F2"));
    EXPECT_EQ(service.Uploads().size(), 2u);
}

TEST_F(TransportTabTest, DeleteAsksFirstAndMarksTheChosenRow)
{
    tab->Sheet(2).remove->click(); // asked also on an empty list
    EXPECT_EQ(shell.questions, QStringList({"ATENTIE!|Doriti sa stergeti inregistrarea selectata?"}));

    const qint64 first = Add(0, "a.xml", TransportXml::Notification("F1"));
    const qint64 second = Add(0, "b.xml", TransportXml::Notification("F2"));
    dm->qAvize.LocateId(first);
    shell.yesNoAnswers = {false};
    tab->Button19Click();
    EXPECT_EQ(Column(first, "sters").toInt(), 0);
    EXPECT_EQ(shell.questions.last(), "ATENTIE!|Doriti sa stergeti notificarea selectata?");

    shell.yesNoAnswers = {true};
    tab->Button19Click();
    EXPECT_EQ(Column(first, "sters").toInt(), 1);
    EXPECT_EQ(Column(second, "sters").toInt(), 0);
    EXPECT_EQ(dm->qAvize.RecordCount(), 1);
}

TEST_F(TransportTabTest, UploadAndStatusCommandsShowWhatFailed)
{
    const qint64 id = Add(3, "m.xml", TransportXml::VehicleChange("UIT-M"));
    service.RefuseNextUpload({"A", "B"});
    tab->Button36Click();
    EXPECT_EQ(shell.messages, QStringList({"Eroare:A\nEroare:B"}));
    tab->Button36Click();
    ASSERT_EQ(Column(id, "status").toInt(), 2);
    const QString index = Column(id, "idincarcare").toString();

    // The status check runs only for status 2 or 5 below today's limit, and says nothing otherwise.
    const qint64 limit = StatusCheckLimit(Clock::Today());
    const struct
    {
        int status;
        QVariant checks;
        bool asked;
    } cases[] = {
        {4, QVariant(), false}, {2, limit, false}, {5, limit + 5, false}, {2, QVariant(), true}, {5, limit - 1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        dm->db.Execute("update avize set status=:s,status_checks=:c where id=:id",
                       {{"s", c.status}, {"c", c.checks}, {"id", id}});
        dm->qAvizeMod.Refresh();
        const int before = service.StatusRequests(index);
        tab->Button37Click();
        EXPECT_EQ(service.StatusRequests(index) - before, c.asked ? 1 : 0);
    }
    EXPECT_EQ(Column(id, "status").toInt(), 3);
    EXPECT_EQ(shell.messages.size(), 1);
}

// Without a company, "Incarca acum" and "Verifica status" of every sheet say where companies are
// set and ask nothing of the authority; while busy they are only recorded, as before.
TEST_F(TransportTabTest, UploadAndStatusWithoutACompanySayWhereToSetOne)
{
    const QByteArray files[kTransportKindCount] = {
        TransportXml::Notification("F-\u0218ANTIER-1"), TransportXml::Correction("F-2", "UIT-CORECTIE"),
        TransportXml::Deletion("UIT-STERGERE"), TransportXml::VehicleChange("UIT-VEHICUL")};
    QList<qint64> ids;
    for (int tip = 0; tip < kTransportKindCount; ++tip) {
        ids << Add(tip, QStringLiteral("d%1.xml").arg(tip), files[tip]);
        // Uploaded and waiting for its answer: a status check would be asked for.
        dm->db.Execute("update avize set status=2,idincarcare=:i where id=:id",
                       {{"i", QString::number(5000123450 + tip)}, {"id", ids.last()}});
        DeclarationList(*dm, tip).Refresh();
    }
    dm->db.Execute("delete from cifuri");
    shell.messages.clear();

    // Upload and status buttons of notifications, corrections, deletions and vehicle changes.
    const char* const buttons[] = {"Button18", "Button17", "Button25", "Button26",
                                   "Button30", "Button31", "Button36", "Button37"};
    for (const char* name : buttons) {
        SCOPED_TRACE(name);
        auto* button = tab->findChild<QPushButton*>(QLatin1String(name));
        ASSERT_TRUE(button);
        button->click();
        EXPECT_EQ(shell.messages, QStringList({kNoCompaniesText}));
        shell.messages.clear();
    }
    EXPECT_TRUE(service.Uploads().empty());
    for (int tip = 0; tip < kTransportKindCount; ++tip) {
        EXPECT_EQ(service.StatusRequests(QString::number(5000123450 + tip)), 0);
        EXPECT_EQ(Column(ids[tip], "status").toInt(), 2);
    }

    shell.BeginBusy(3);
    QStringList handlers;
    for (const char* name : buttons) {
        tab->findChild<QPushButton*>(QLatin1String(name))->click();
        handlers << QLatin1String(name) + QStringLiteral("Click");
    }
    EXPECT_EQ(queued, handlers);
    EXPECT_TRUE(shell.messages.isEmpty());
    shell.EndBusy();
}

TEST_F(TransportTabTest, DetailsShowTheDeclarationOrTheAnswer)
{
    const qint64 id = Add(0, "n.xml", TransportXml::Notification("F1"));
    const QString original = home.Path("in/n.xml");

    // The recorded file is intact: it is shown where it is, and left there.
    view = 0;
    tab->Button16Click();
    EXPECT_EQ(shownPath, original);
    EXPECT_TRUE(QFileInfo::exists(original));

    // Changed since: a temporary copy of the stored file is shown, then removed.
    TestHome::WriteFile(original, "changed");
    tab->Button16Click();
    EXPECT_NE(shownPath, original);
    EXPECT_EQ(shownText, TransportXml::Notification("F1"));
    EXPECT_FALSE(QFileInfo::exists(shownPath));

    // The answer: two lines, the details and the state.
    dm->db.Execute("update avize set detalii='trace-1',stare='ok' where id=:id", {{"id", id}});
    dm->qAvize.Refresh();
    view = 1;
    tab->Button16Click();
    EXPECT_EQ(shownText, "trace-1\nok\n");
    EXPECT_FALSE(QFileInfo::exists(shownPath));

    // A stored file that cannot be produced: the viewer gets a path that names no file (a blank page).
    dm->db.Execute("update fisiere set fisier=null");
    view = 0;
    tab->Button16Click();
    EXPECT_FALSE(QFileInfo(shownPath).isFile());

    // Cancelled, or on an empty list: nothing is shown.
    shownPath.clear();
    view = -1;
    tab->Button16Click();
    view = 0;
    tab->Button27Click();
    EXPECT_TRUE(shownPath.isEmpty());
}

// The answer cannot be written to its temporary file (the temporary folder on a full disk): no
// viewer over half the text; the cause is shown and kept in the journal, and nothing is left.
TEST_F(TransportTabTest, DetailsThatCannotBeWrittenAreNotShownAndSayWhy)
{
    const qint64 id = Add(0, "n.xml", TransportXml::Notification("F1"));
    dm->db.Execute("update avize set detalii='trace-1',stare='ok' where id=:id", {{"id", id}});
    dm->qAvize.Refresh();
    FullDisk disk(dm->TempFolder);
    if (!disk.Mounted())
        GTEST_SKIP() << "no private disk can be mounted here (the database itself would not be written)";
    disk.Fill();
    shell.messages.clear();
    view = 1;
    tab->Button16Click();
    EXPECT_TRUE(shownPath.isEmpty());
    ASSERT_EQ(shell.messages.size(), 1);
    EXPECT_TRUE(shell.messages[0].startsWith("Fisierul " + dm->TempFolder)) << shell.messages[0].toStdString();
    EXPECT_TRUE(shell.messages[0].endsWith(".txt nu a putut fi scris: No space left on device"))
        << shell.messages[0].toStdString();
    EXPECT_EQ(dm->db.Scalar("select group_concat(tip,'|') from log where acces='Eroare'").toString(),
              shell.messages[0]);
    EXPECT_EQ(disk.Entries(), QStringList());
}

TEST_F(TransportTabTest, CtrlCCopiesTheUitOfTheVisibleSheet)
{
    Add(2, "s.xml", TransportXml::Deletion("UIT-STERS"));
    tab->eTransportPC->setCurrentIndex(2);
    QApplication::clipboard()->setText("before");
    Key(tab->Sheet(2).grid, Qt::Key_C, "c", Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "before");
    Key(tab->Sheet(2).grid, Qt::Key_C, "c", Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "UIT-STERS");

    // The notifications sheet shows an empty list: nothing is copied.
    QApplication::clipboard()->setText("before");
    tab->eTransportPC->setCurrentIndex(0);
    tab->Button33->click();
    EXPECT_EQ(QApplication::clipboard()->text(), "before");
}

// While busy every command only records its click; copying works regardless.
TEST_F(TransportTabTest, ClicksWhileBusyAreOnlyRecorded)
{
    Add(2, "s.xml", TransportXml::Deletion("UIT-STERS"));
    shell.BeginBusy(3);
    shell.yesNoAnswers = {true};
    using Handler = void (ETransportTab::*)();
    const Handler handlers[] = {
        &ETransportTab::Button20Click, &ETransportTab::Button19Click, &ETransportTab::Button18Click,
        &ETransportTab::Button17Click, &ETransportTab::Button16Click, &ETransportTab::Button29Click,
        &ETransportTab::Button30Click, &ETransportTab::Button39Click, &ETransportTab::Button41Click};
    ETransportTab& sheets = *tab;
    for (const Handler handler : handlers)
        (sheets.*handler)();
    EXPECT_EQ(queued, QStringList({"Button20Click", "Button19Click", "Button18Click", "Button17Click", "Button16Click",
                                   "Button29Click", "Button30Click", "Button39Click", "Button41Click"}));
    EXPECT_TRUE(shell.questions.isEmpty());
    EXPECT_TRUE(service.Uploads().empty());
    EXPECT_EQ(dm->qAvizeStergeri.RecordCount(), 1);
    EXPECT_FALSE(tab->confirmAviz->isVisible());
    EXPECT_EQ(shell.busyChanges.last(), 3);

    tab->eTransportPC->setCurrentIndex(2);
    tab->Button33Click();
    EXPECT_EQ(QApplication::clipboard()->text(), "UIT-STERS");
    shell.EndBusy();
}

// The choice panel opens at "10 Confirmat" every time; Escape closes it, Enter sends the choice
// for the notification it was opened for.
TEST_F(TransportTabTest, ConfirmationPanel)
{
    const qint64 pending = Add(0, "p.xml", TransportXml::Notification("F0"));
    tab->Button39Click(); // no UIT yet: nothing opens
    EXPECT_FALSE(tab->confirmAviz->isVisible());

    tab->Button18Click();
    const qint64 id = Add(0, "n.xml", TransportXml::Notification("F1"));
    tab->Button18Click();
    dm->qAvize.LocateId(id);
    const size_t sent = service.Uploads().size();
    tab->Button39Click();
    ASSERT_TRUE(tab->confirmAviz->isVisible());
    EXPECT_FALSE(pageControl->isEnabled());
    EXPECT_TRUE(tab->rb1->isChecked());
    tab->rb3->setChecked(true);
    Key(tab->rb3, Qt::Key_Escape);
    EXPECT_FALSE(tab->confirmAviz->isVisible());
    EXPECT_TRUE(pageControl->isEnabled());
    EXPECT_EQ(service.Uploads().size(), sent);

    tab->Button39Click();
    EXPECT_TRUE(tab->rb1->isChecked());
    tab->rb2->setChecked(true);
    dm->qAvize.LocateId(pending); // the list moves while the panel is open
    Key(tab->rb2, Qt::Key_Return);
    EXPECT_FALSE(tab->confirmAviz->isVisible());
    EXPECT_TRUE(pageControl->isEnabled());
    ASSERT_EQ(service.Uploads().size(), sent + 1);
    EXPECT_TRUE(service.Uploads().back().body.contains("tipConfirmare=\"20\""));
    EXPECT_EQ(Column(id, "status_confirmare").toInt(), 1);
    EXPECT_EQ(Column(id, "tip_confirmare").toInt(), 20);
    EXPECT_TRUE(Column(pending, "idconfirmare").isNull());

    // The hidden status check of the confirmation.
    const QString index = service.Uploads().back().index;
    service.SetStates(index, {"in prelucrare"});
    dm->qAvize.Refresh();
    dm->qAvize.LocateId(id);
    tab->Button41Click();
    EXPECT_EQ(Column(id, "status_confirmare").toInt(), 2);
    EXPECT_TRUE(shell.messages.isEmpty()) << shell.messages.join("|").toStdString();
}
