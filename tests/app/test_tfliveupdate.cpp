// The update window: what it shows, the download against a fake update server on 127.0.0.1 with a
// bundle signed by the test's own key, and how every ending leaves the window and the application.
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QTcpServer>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include "app/startup.h"
#include "app/tfliveupdate.h"
#include "emulator/updateserver.h"
#include "storage/database.h"
#include "storage/tdm.h"
#include "support/envvar.h"
#include "support/keys.h"
#include "support/pump.h"
#include "support/recordingshell.h"
#include "support/testenv.h"
#include "update/updatecheck.h"
#include "update/updateprotocol.h"

namespace {
using Server = FakeUpdateServer;

const UpdateSigner& Signer()
{
    static const UpdateSigner signer;
    return signer;
}

// Looks at the window, from its own event loop, while a download runs: how often the window
// thread came round, how often the progress bar was painted and what it showed. The first look
// with some progress is kept (and can be saved for a person to see).
class DownloadWatch : public QObject
{
public:
    explicit DownloadWatch(TfLiveUpdate& window) : m_window(window)
    {
        window.pb->installEventFilter(this);
        QObject::connect(&m_tick, &QTimer::timeout, [this]() { Look(); });
        m_tick.start(20);
        m_sinceLast.start();
    }

    bool seen = false;
    bool barVisible = false;
    bool downloadEnabled = true; // "Descarcă"
    bool stopEnabled = false;    // "Renunţă"
    int barValue = -1;
    QPixmap picture;
    qint64 longestGapMs = 0; // between two turns of the window thread while downloading
    int paints = 0;          // of the progress bar while downloading
    QSet<int> values;        // of the progress bar while downloading

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && m_window.Downloading())
            ++paints;
        return false;
    }

private:
    void Look()
    {
        const qint64 gap = m_sinceLast.restart();
        if (!m_window.Downloading())
            return;
        if (m_wasDownloading)
            longestGapMs = std::max(longestGapMs, gap);
        m_wasDownloading = true;
        values.insert(m_window.pb->value());
        if (seen || m_window.pb->value() == 0)
            return;
        seen = true;
        barVisible = m_window.panjos->isVisible();
        downloadEnabled = m_window.Button1->isEnabled();
        stopEnabled = m_window.Button2->isEnabled();
        barValue = m_window.pb->value();
        picture = m_window.grab();
    }

    TfLiveUpdate& m_window;
    QTimer m_tick;
    QElapsedTimer m_sinceLast;
    bool m_wasDownloading = false;
};

// Catches every address the program asks the desktop to open, for as long as it lives.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    explicit UrlCatcher(std::function<void()> onOpen) : m_onOpen(std::move(onOpen))
    {
        for (const char* scheme : {"http", "https", "file"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "Open");
    }
    ~UrlCatcher() override
    {
        for (const char* scheme : {"http", "https", "file"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }

public Q_SLOTS:
    void Open(const QUrl&) { m_onOpen(); }

private:
    std::function<void()> m_onOpen;
};

void SaveForAPerson(const QPixmap& picture, const char* name)
{
    const QString folder = qEnvironmentVariable("TIVRA_SCREENSHOT_DIR");
    if (!folder.isEmpty())
        picture.save(QDir(folder).filePath(QString::fromLatin1(name)));
}

class UpdateWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Signer().Ok());
        env.emplace(EnvVars{{"TIVRA_UPDATE_PUBLIC_KEY", Signer().PublicKeyPath().toUtf8()},
                            {"TIVRA_UPDATE_PORT", QByteArray::number(server->Port())},
                            {"TIVRA_STALL_SECONDS", "10"}});
        UpdateHostName = QStringLiteral("127.0.0.1");
        dm = std::make_unique<Tdm>(QStringList{}, shell, home.Root());
        window = std::make_unique<TfLiveUpdate>(*dm, shell);
        window->Terminate = [this]() { ++terminated; };
        Startup::RunAfterExitFile.clear();
        Startup::RunAfterExitParameters.clear();
    }

    void TearDown() override
    {
        window.reset();
        dm.reset();
        env.reset();
        UpdateHostName.clear();
        Startup::RunAfterExitFile.clear();
        Startup::RunAfterExitParameters.clear();
    }

    QString Installer() const { return dm->TempFolder + "/update/51NorvalisSetup.exe"; }

    TestHome home;
    std::optional<EnvVars> env;
    RecordingShell shell;
    std::unique_ptr<Server> server = std::make_unique<Server>();
    std::unique_ptr<Tdm> dm;
    std::unique_ptr<TfLiveUpdate> window;
    int terminated = 0;
};
} // namespace

// The description is the server's HTML, shown as restricted rich text: its markup takes effect,
// but nothing it names is loaded (a picture on the network or on the disk) and a link leads
// nowhere.
TEST_F(UpdateWindowTest, ShowsTheDescriptionAsRestrictedRichTextAndStartsFromItsInitialState)
{
    QTcpServer named;
    ASSERT_TRUE(named.listen(QHostAddress::LocalHost));
    const QString tall = home.Path("tall.png");
    QImage(40, 600, QImage::Format_RGB32).save(tall);
    const QString description =
        QStringLiteral("Versiunea 1.4\nFacturi primite: <b>filtru nou</b>\n<img src=\"http://127.0.0.1:%1/x.png\">"
                       "<img src=\"%2\"><img src=\"file://%2\"><a href=\"http://127.0.0.1:%1/detalii\">detalii</a>")
            .arg(named.serverPort())
            .arg(tall);
    int opened = 0;
    UrlCatcher catcher([&]() { ++opened; });
    window->Description = description;
    window->show();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("fLiveUpdate"));
    EXPECT_EQ(window->size(), QSize(818, 464));
    EXPECT_EQ(window->Button1->text(), QStringLiteral("Descarc\u0103"));
    EXPECT_EQ(window->Button2->text(), QStringLiteral("Renun\u0163\u0103"));
    EXPECT_EQ(window->desclb->text(), QStringLiteral("  Desc\u0103rcare actualizare  "));
    EXPECT_TRUE(window->pansus->isEnabled());
    EXPECT_TRUE(window->panjos->isHidden());
    EXPECT_TRUE(window->Button1->isEnabled());
    EXPECT_TRUE(window->keyNote->isHidden());
    // The buttons sit at both ends of their bar, as designed.
    EXPECT_EQ(window->Button1->mapTo(window.get(), QPoint()), QPoint(24, 416));
    EXPECT_EQ(window->Button2->mapTo(window.get(), QPoint()), QPoint(632, 416));

    // One line per line of the text, the markup taken, no tag left to read.
    QTextDocument* document = window->desc->document();
    const QString text = window->desc->toPlainText();
    EXPECT_TRUE(text.startsWith(QStringLiteral("Versiunea 1.4\nFacturi primite: filtru nou\n"))) << qPrintable(text);
    EXPECT_TRUE(text.endsWith(QStringLiteral("detalii"))) << qPrintable(text);
    EXPECT_FALSE(text.contains(QLatin1Char('<')));
    QTextCursor bold = document->find(QStringLiteral("filtru nou"));
    ASSERT_FALSE(bold.isNull());
    EXPECT_EQ(bold.charFormat().fontWeight(), QFont::Bold);
    // The 600-pixel picture on the disk was not loaded, and nothing was asked of the network.
    EXPECT_LT(document->size().height(), 300);
    EXPECT_FALSE(Pump(300, [&]() { return named.hasPendingConnections(); }));
    SaveForAPerson(window->grab(), "update-window.png");
    // A click on the link opens nothing.
    QTextCursor link = document->find(QStringLiteral("detalii"));
    ASSERT_FALSE(link.isNull());
    link.setPosition(link.selectionStart() + 2);
    const QPoint at = window->desc->cursorRect(link).center();
    QWidget* viewport = window->desc->viewport();
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent click(type, at, viewport->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &click);
    }
    EXPECT_FALSE(Pump(300, [&]() { return named.hasPendingConnections() || opened > 0; }));

    window->hide();
    window->Description = QStringLiteral("  \n ");
    window->show();
    EXPECT_TRUE(window->desc->toPlainText().isEmpty());

    // Escape while the window has the keyboard focus closes it like "Renunţă".
    Key(window->desc, Qt::Key_Escape);
    EXPECT_TRUE(window->isHidden());
}

TEST_F(UpdateWindowTest, WithoutAUsableKeyTheWindowSaysWhyAndDownloadsNothing)
{
    const struct
    {
        const char* setting;
        const char* says;
    } cases[] = {{nullptr, "update_public_key"}, {"/nonexistent/update.pem", "nu poate fi citita"}};
    for (const auto& c : cases) {
        std::optional<EnvVar> key;
        if (c.setting)
            key.emplace("TIVRA_UPDATE_PUBLIC_KEY", c.setting);
        else
            key.emplace("TIVRA_UPDATE_PUBLIC_KEY");
        window->Description = QStringLiteral("Versiunea 1.4");
        window->show();
        EXPECT_FALSE(window->Button1->isEnabled());
        EXPECT_TRUE(window->keyNote->isVisible());
        EXPECT_TRUE(window->keyNote->text().startsWith(QStringLiteral("Actualizarea nu poate fi descarcata: ")));
        EXPECT_TRUE(window->keyNote->text().contains(QLatin1String(c.says))) << qPrintable(window->keyNote->text());
        if (!c.setting)
            SaveForAPerson(window->grab(), "update-window-without-key.png");
        window->Button1Click();
        EXPECT_TRUE(window->isVisible());
        window->Button2->click();
        EXPECT_TRUE(window->isHidden());
    }
    EXPECT_FALSE(server->WaitForSessions(1, 300));
    EXPECT_EQ(server->Accepted(), 0);
    EXPECT_TRUE(Startup::RunAfterExitFile.isEmpty());
}

TEST_F(UpdateWindowTest, ASuccessfulDownloadHandsTheInstallerOverAndEndsTheApplication)
{
    const QByteArray bundle = Signer().BundleOfSize("#!/bin/sh\n#", 5000);
    // Slowly enough to be seen on the way.
    server->AddScript(Server::DownloadDripping(bundle, 256, 40));
    window->Description = QStringLiteral("Versiunea 1.4");
    window->show();
    DownloadWatch watch(*window);
    window->Button1->click();

    // While it ran: the progress showed, in whole blocks, "Descarcă" was off and "Renunţă" on.
    EXPECT_TRUE(watch.seen);
    EXPECT_TRUE(watch.barVisible);
    EXPECT_FALSE(watch.downloadEnabled);
    EXPECT_TRUE(watch.stopEnabled);
    EXPECT_EQ(watch.barValue % 1024, 0);
    SaveForAPerson(watch.picture, "download-window.png");
    EXPECT_EQ(window->pb->maximum(), 5000);
    EXPECT_EQ(window->pb->value(), 5000);
    EXPECT_EQ(window->desclb->text(), QStringLiteral("Descarcare terminata"));

    EXPECT_EQ(window->DownloadPath, Installer());
    EXPECT_EQ(Startup::RunAfterExitFile, Installer());
    const QString appFolder = QCoreApplication::applicationDirPath() + QLatin1Char('/');
    EXPECT_EQ(Startup::RunAfterExitParameters, QStringLiteral("/DIR=\"") + appFolder + QStringLiteral("\"  /SILENT"));
    EXPECT_EQ(QProcess::splitCommand(Startup::RunAfterExitParameters),
              QStringList({QStringLiteral("/DIR=") + appFolder, QStringLiteral("/SILENT")}));
    EXPECT_TRUE(bundle.endsWith(TestHome::ReadFile(Installer())));
    EXPECT_EQ(shell.messages, QStringList{"Aplicatia se va opri"});
    EXPECT_FALSE(dm->IsConnected());
    EXPECT_TRUE(window->isHidden());
    EXPECT_EQ(terminated, 1);
}

// "Renunţă", Escape or closing the window stop a download at any moment, without a word, and
// nothing of it stays: while the server has not even greeted (the bar shows the download waiting,
// "Renunţă" stays on), and in the middle of the blocks of the largest program allowed that a server
// sends a byte at a time (the pace would have cut it off only after three stall limits, with "Date
// incorecte"). The stall limit here is a minute: the stop does not wait for it.
TEST_F(UpdateWindowTest, RenuntaEscapeOrClosingStopADownloadAtAnyMoment)
{
    const EnvVar stall("TIVRA_STALL_SECONDS", "60");
    const auto silentServer = [&]() {
        // Waiting for the greeting: nothing known yet.
        return window->pb->maximum() == 0 && window->Button2->isEnabled() && server->Accepted() > 0;
    };
    const auto inTheBlocks = [&]() {
        return window->pb->maximum() == UpdateProtocol::kMaxProgramBytes && QFile::exists(Installer() + ".part");
    };
    const struct
    {
        const char* name;
        Server::Script script;
        std::function<bool()> ready;
        std::function<void(TfLiveUpdate&)> stop;
    } cases[] = {
        {"Renunta before the greeting", {Server::Silence()}, silentServer, [](TfLiveUpdate& w) { w.Button2->click(); }},
        {"Renunta in the blocks", Server::DownloadDrippingAnnounced(UpdateProtocol::kMaxProgramBytes, 200), inTheBlocks,
         [](TfLiveUpdate& w) { w.Button2->click(); }},
        {"Escape before the greeting",
         {Server::Silence()},
         silentServer,
         [](TfLiveUpdate& w) { Key(&w, Qt::Key_Escape); }},
        {"Escape in the blocks", Server::DownloadDrippingAnnounced(UpdateProtocol::kMaxProgramBytes, 200), inTheBlocks,
         [](TfLiveUpdate& w) { Key(&w, Qt::Key_Escape); }},
        {"closing the window in the blocks", Server::DownloadDrippingAnnounced(UpdateProtocol::kMaxProgramBytes, 200),
         inTheBlocks, [](TfLiveUpdate& w) { w.close(); }},
    };
    window->FreeBytes = [](const QString&) { return qint64(1) << 40; };
    int sessions = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const quint16 port = server->Port();
        server.reset();
        server = std::make_unique<Server>(port);
        server->AddScript(c.script);
        window->Description = QStringLiteral("Versiunea 1.4");
        window->show();
        bool stopped = false;
        bool stillRunning = false;
        QElapsedTimer sinceStop;
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, [&]() {
            if (!window->Downloading() || !c.ready())
                return;
            look.stop();
            c.stop(*window);
            sinceStop.start();
            stopped = true;
            stillRunning = window->Downloading();
        });
        look.start(20);
        window->Button1->click();

        EXPECT_TRUE(stopped);
        EXPECT_TRUE(stillRunning); // the window waits for the download to let go
        EXPECT_LT(sinceStop.elapsed(), 20000);
        EXPECT_TRUE(window->isHidden());
        EXPECT_TRUE(shell.messages.isEmpty());
        EXPECT_EQ(dm->db.Scalar("select count(*) from log where acces like 'Eroare%'").toInt(), 0);
        EXPECT_FALSE(QFile::exists(Installer() + ".part"));
        EXPECT_FALSE(QFile::exists(Installer()));
        EXPECT_TRUE(Startup::RunAfterExitFile.isEmpty());
        EXPECT_EQ(terminated, 0);
        EXPECT_TRUE(server->WaitForSessions(1));
        EXPECT_TRUE(server->Sessions().back().clientClosed);
        ++sessions;
    }
    EXPECT_EQ(sessions, int(std::size(cases)));
}

// What a download killed with the process left behind is gone at the next start; an installer
// waiting to run after the exit is not touched.
TEST_F(UpdateWindowTest, ADownloadLeftByAKilledProcessIsRemovedAtTheNextStart)
{
    QDir().mkpath(dm->TempFolder + "/update");
    TestHome::WriteFile(Installer() + ".part", "");
    TestHome::WriteFile(Installer(), "#!/bin/sh\n");
    const TfLiveUpdate next(*dm, shell);
    EXPECT_FALSE(QFile::exists(Installer() + ".part"));
    EXPECT_TRUE(QFile::exists(Installer()));
}

// Every other ending says why it ended, with one row in the log (not in the error journal's list),
// closes the window and hands nothing over.
TEST_F(UpdateWindowTest, EveryOtherEndingSaysWhyClosesTheWindowAndHandsNothingOver)
{
    const QByteArray bundle = Signer().BundleOfSize("#!/bin/sh\n#", 3000);
    const UpdateSigner other;
    ASSERT_TRUE(other.Ok());
    const QByteArray foreign = other.Bundle("#!/bin/sh\n");
    const QByteArray older = Signer().Bundle("#!/bin/sh\n", "0.9");
    Server::Script cut = Server::DownloadServing(bundle);
    cut.resize(5);
    cut.push_back(Server::SendBytes(bundle.left(1500)));
    cut.push_back(Server::Close());
    Server::Script nothingOffered = Server::DownloadServing(bundle);
    nothingOffered.resize(4);
    nothingOffered.push_back(Server::SendFrame("nu avem program"));
    struct Case
    {
        const char* name;
        Server::Script script;
        QString message;
        bool diskFull = false;
        bool folderBlocked = false; // a file stands where the download folder goes
    };
    const QString folder = dm->TempFolder + "/update";
    const QString notDownloaded = " Actualizarea nu a fost descarcata.";
    const Case cases[] = {
        {"refused",
         {Server::SendFrame("ocupat")},
         "Serverul de actualizari 127.0.0.1 a refuzat descarcarea." + notDownloaded},
        {"nothing offered", nothingOffered,
         "Serverul de actualizari 127.0.0.1 nu a trimis actualizarea." + notDownloaded},
        {"no download folder", Server::DownloadServing(bundle),
         "Folderul de descarcare " + folder + " nu poate fi creat: in locul lui este un fisier." + notDownloaded, false,
         true},
        // The usual words, and the cause beside them.
        {"cut in the middle", cut, "Date incorecte\nServerul a inchis conexiunea dupa 1500 din 3000 octeti."},
        {"over the cap",
         {Server::SendFrame("cine esti?"), Server::Receive(67), Server::SendFrame("autentificare reusita,continuam."),
          Server::Receive(260), Server::SendFrame("vine programu", UpdateProtocol::kMaxProgramBytes + 1)},
         "Actualizarea oferita (257 MB) depaseste limita de 256 MB si nu a fost descarcata."},
        {"wrong digest", Server::DownloadServing(bundle, QByteArray(32, '0')),
         "Actualizarea descarcata nu corespunde sumei de control trimise de server si a fost stearsa. Mai "
         "incercati!"},
        {"another key's bundle", Server::DownloadServing(foreign),
         "Actualizarea descarcata nu este semnata cu cheia acestei instalari si a fost stearsa."},
        {"an older build", Server::DownloadServing(older),
         "Actualizarea descarcata (versiunea 0.9) nu este mai noua decat aceasta versiune (1.0) si a fost stearsa."},
        {"no room on the disk", Server::DownloadServing(bundle),
         "Actualizarea nu incape pe disc: sunt necesari 1 MB in " + folder + ", sunt liberi 0 MB.", true},
    };
    const auto logged = [&]() {
        QStringList rows;
        for (const SqlRow& row : dm->db.Select("select acces, tip from log where acces like 'Eroare%' order by rowid"))
            rows << row.values[0].toString() + "|" + row.values[1].toString();
        return rows;
    };
    QStringList expectedRows;
    int sessions = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server->AddScript(c.script);
        shell.messages.clear();
        window->FreeBytes =
            c.diskFull ? [](const QString&) { return qint64(100); } : std::function<qint64(const QString&)>();
        if (c.folderBlocked) {
            ASSERT_TRUE(QDir(folder).removeRecursively());
            TestHome::WriteFile(folder, "");
        }
        window->Description = QStringLiteral("Versiunea 1.4");
        window->show();
        // Every showing starts over, whatever the previous download left.
        EXPECT_TRUE(window->pansus->isEnabled());
        EXPECT_TRUE(window->panjos->isHidden());
        EXPECT_EQ(window->pb->value(), 0);
        window->Button1->click();
        EXPECT_TRUE(server->WaitForSessions(++sessions));
        EXPECT_EQ(shell.messages, QStringList{c.message});
        expectedRows << "Eroare |" + c.message;
        EXPECT_EQ(logged(), expectedRows);
        EXPECT_TRUE(window->isHidden());
        EXPECT_TRUE(Startup::RunAfterExitFile.isEmpty());
        EXPECT_FALSE(QFile::exists(Installer()));
        EXPECT_FALSE(QFile::exists(Installer() + ".part"));
        EXPECT_TRUE(dm->IsConnected());
        EXPECT_EQ(terminated, 0);
        if (c.folderBlocked)
            QFile::remove(folder);
    }

    // With the server gone, the window says so too.
    server.reset();
    shell.messages.clear();
    window->show();
    window->Button1->click();
    EXPECT_TRUE(window->isHidden());
    const QString gone = "Serverul de actualizari 127.0.0.1 nu poate fi contactat." + notDownloaded;
    EXPECT_EQ(shell.messages, QStringList{gone});
    EXPECT_EQ(logged().size(), expectedRows.size() + 1);
    EXPECT_EQ(logged().value(expectedRows.size()), "Eroare |" + gone);
}

// A server that falls silent before the installer comes (before its greeting, after the identity
// record, after the request) is named as such, with the stall limit, not as a refusal; meanwhile the
// bar shows the download waiting and "Renunţă" stays on. One log row each, nothing stays.
TEST_F(UpdateWindowTest, AServerSilentBeforeTheInstallerIsCalledAStall)
{
    const EnvVar stall("TIVRA_STALL_SECONDS", "2");
    const Server::Script greeted{Server::SendFrame("cine esti?"), Server::Receive(67),
                                 Server::SendFrame("autentificare reusita,continuam."), Server::Receive(260)};
    const struct
    {
        const char* name;
        Server::Script script;
    } cases[] = {
        {"no greeting", {Server::Silence()}},
        {"no acceptance", {Server::SendFrame("cine esti?"), Server::Receive(67), Server::Silence()}},
        {"no program", greeted},
    };
    const QString said =
        "Serverul de actualizari 127.0.0.1 nu a mai trimis nimic timp de 2 s. Actualizarea nu a fost descarcata.";
    int rows = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const quint16 port = server->Port();
        server.reset();
        server = std::make_unique<Server>(port);
        Server::Script script = c.script;
        if (script.back().kind != Server::Step::Silence)
            script.push_back(Server::Silence());
        server->AddScript(script);
        shell.messages.clear();
        window->Description = QStringLiteral("Versiunea 1.4");
        window->show();
        bool waitingShown = false;
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, [&]() {
            if (window->Downloading() && window->pb->maximum() == 0 && window->Button2->isEnabled() &&
                !window->Button1->isEnabled() && !waitingShown) {
                waitingShown = true;
                SaveForAPerson(window->grab(), "update-window-waiting.png");
            }
        });
        look.start(20);
        window->Button1->click();

        EXPECT_TRUE(waitingShown);
        EXPECT_EQ(shell.messages, QStringList{said});
        EXPECT_EQ(
            dm->db.Scalar("select count(*) from log where acces like 'Eroare%' and tip=:tip", {{"tip", said}}).toInt(),
            ++rows);
        EXPECT_TRUE(window->isHidden());
        EXPECT_FALSE(QFile::exists(Installer() + ".part"));
        EXPECT_FALSE(QFile::exists(Installer()));
        EXPECT_TRUE(Startup::RunAfterExitFile.isEmpty());
        EXPECT_TRUE(server->WaitForSessions(1));
    }
}

// A server that falls silent in the middle of the installer ends the download after the stall
// limit, with the cause beside the usual words; meanwhile the window keeps handling its events and
// shows the progress.
TEST_F(UpdateWindowTest, AStalledDownloadSaysWhyWhileTheWindowRepaints)
{
    const EnvVar stall("TIVRA_STALL_SECONDS", "2");
    const QByteArray bundle = Signer().BundleOfSize("#!/bin/sh\n#", 20000);
    Server::Script script = Server::DownloadServing(bundle);
    script.resize(5);
    script.push_back(Server::Drip(bundle.left(4000), 64, 25));
    script.push_back(Server::Silence());
    server->AddScript(script);
    window->Description = QStringLiteral("Versiunea 1.4");
    window->show();
    DownloadWatch watch(*window);
    window->Button1->click();

    EXPECT_EQ(shell.messages,
              QStringList{"Date incorecte\nServerul nu a mai trimis nimic timp de 2 s, dupa 4000 din 20000 octeti."});
    // The window came round every few tens of milliseconds (a wide margin here), repainted its
    // bar, and the bar moved.
    EXPECT_LT(watch.longestGapMs, 1000);
    EXPECT_GE(watch.paints, 3);
    EXPECT_GE(watch.values.size(), 3);
    EXPECT_TRUE(window->isHidden());
    EXPECT_FALSE(QFile::exists(Installer()));
    EXPECT_FALSE(QFile::exists(Installer() + ".part"));
    EXPECT_TRUE(Startup::RunAfterExitFile.isEmpty());
}

#include "test_tfliveupdate.moc"
