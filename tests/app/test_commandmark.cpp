// The command mark: a request of another program on the local port never runs inside a window
// command, also not while the command waits for the user (a question, a picker, a window of its
// own). For each command of the table, a request arrives while it waits; it must run only once the
// command has returned.
#include <functional>
#include <memory>
#include <stdexcept>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include "app/guardedcommand.h"
#include "app/tfmain.h"
#include "app/transporttab.h"
#include "etransport/importdeclaration.h"
#include "etransport/localserver.h"
#include "storage/tdm.h"
#include "support/envvar.h"
#include "support/freeport.h"
#include "support/mainwindow.h"
#include "support/pump.h"
#include "support/transportworld.h"

namespace {

// Another program on the port; waiting pumps the window thread's events.
class Peer
{
public:
    explicit Peer(quint16 port)
    {
        socket.connectToHost(QHostAddress::LocalHost, port);
        Pump(10000, [&]() { return socket.state() == QAbstractSocket::ConnectedState; });
    }
    void Send(const QByteArray& line)
    {
        socket.write(line + "\n");
        socket.flush();
    }
    QString Line(int ms = 30000)
    {
        if (!Pump(ms, [&]() { return socket.canReadLine(); }))
            return QStringLiteral("<none>");
        return QString::fromLatin1(socket.readLine()).trimmed();
    }

    QTcpSocket socket;
};

// What one command did with the request that arrived while it waited for the user.
struct Seen
{
    bool waited = false;    // the command came to its wait
    bool markHeld = false;  // the mark was up meanwhile
    bool ranInside = false; // the request ran meanwhile
};

// Sends a file request (its kind announced before) and lets the window's events run for a while,
// as a question box or a dialog would.
void RequestWhileWaiting(Peer& peer, MainContext& main, Seen& seen)
{
    seen.waited = true;
    seen.markHeld = main.commandDepth > 0;
    peer.Send("Pentru:/x.xml");
    Pump(400);
    seen.ranInside = peer.socket.canReadLine();
}

// The eTransport tab's commands, with the recording shell and the tab's own pickers.
class TransportCommandMarkTest : public ::testing::Test, public TransportWorld
{
protected:
    void SetUp() override
    {
        pageControl = new QWidget(&window);
        tab = new ETransportTab(main, &window, pageControl, pageControl);
        window.show();
        tab->eTransportShow();
        server = std::make_unique<LocalRequestServer>(main);
        ASSERT_TRUE(server->Listen(port));
        LocalRequestWork work;
        work.importAndUpload = [this](MainContext&, int, const QString&) {
            ++runs;
            return QStringLiteral("CUIT:x");
        };
        server->SetWork(work);
    }
    void TearDown() override { server.reset(); }

    QWidget window;
    QWidget* pageControl = nullptr;
    ETransportTab* tab = nullptr;
    quint16 port = FreePort();
    std::unique_ptr<LocalRequestServer> server;
    int runs = 0;
};

// The main window's commands, with real windows and question boxes.
class WindowCommandMarkTest : public ::testing::Test, public MainWindowEnv
{
protected:
    void SetUp() override
    {
        Build();
        Open();
        ASSERT_TRUE(ShowAndSettle());
        ASSERT_TRUE(main->LocalServerListening());
        LocalRequestWork work;
        work.importAndUpload = [this](MainContext&, int, const QString&) {
            ++runs;
            return QStringLiteral("CUIT:x");
        };
        main->eTrServer->SetWork(work);
    }
    void TearDown() override { Close(); }

    // Closes the first modal window that opens, once a request has arrived while it was open.
    void WhileAModalWindowIsOpen(Peer& peer, Seen& seen)
    {
        auto* watch = new QTimer(main.get());
        QObject::connect(watch, &QTimer::timeout, [this, watch, &peer, &seen]() {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || seen.waited)
                return;
            watch->stop();
            RequestWhileWaiting(peer, main->Context(), seen);
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
            else
                modal->close();
            watch->deleteLater();
        });
        watch->start(20);
    }

    // Real question boxes.
    EnvVar notBatch{"TIVRA_BATCH_MESSAGES"};
    int runs = 0;
};

} // namespace

TEST_F(TransportCommandMarkTest, EveryCommandOfTheTabHoldsTheMark)
{
    qint64 id = 0;
    ASSERT_TRUE(ImportTransportXml(*dm, Write("n.xml", TransportXml::Notification("F1")), dm->qAvize, &id));
    dm->qAvize.LocateId(id);
    Peer peer(port);
    Seen seen;
    const auto wait = [&]() { RequestWhileWaiting(peer, main, seen); };
    shell.whileAsked = wait;
    tab->chooseFile = [&]() {
        wait();
        return QString();
    };
    tab->pickView = [&]() {
        wait();
        return -1;
    };
    struct Row
    {
        const char* command;
        QPushButton* button;
    };
    const Row rows[] = {
        {"Adauga notificare", tab->Sheet(0).add},        {"Adauga stergere", tab->Sheet(2).add},
        {"Sterge (notificari)", tab->Sheet(0).remove},   {"Sterge (corectii)", tab->Sheet(1).remove},
        {"Sterge (stergeri)", tab->Sheet(2).remove},     {"Sterge (modificari)", tab->Sheet(3).remove},
        {"Detalii (notificari)", tab->Sheet(0).details},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.command);
        seen = {};
        ASSERT_EQ((peer.Send("Stergere_eTransport"), peer.Line()), "pentru cine?");
        const int before = runs;
        row.button->click();
        EXPECT_TRUE(seen.waited);
        EXPECT_TRUE(seen.markHeld);
        EXPECT_FALSE(seen.ranInside);
        // Once the command has returned, the request runs.
        EXPECT_EQ(peer.Line(), "CUIT:x");
        EXPECT_EQ(runs, before + 1);
        EXPECT_EQ(main.commandDepth, 0);
    }
}

TEST_F(WindowCommandMarkTest, EveryCommandOfTheWindowHoldsTheMark)
{
    Peer peer(port);
    struct Row
    {
        const char* command;
        std::function<void()> click;
    };
    const auto button = [this](const char* name) {
        return [this, name]() {
            auto* found = main->findChild<QPushButton*>(QLatin1String(name));
            ASSERT_NE(found, nullptr) << name;
            found->click();
        };
    };
    const Row rows[] = {
        {"Sterge (facturi trimise)", button("Button6")},
        {"Sterge (facturi primite)", button("Button50")},
        {"Coduri fiscale (companies window)", [this]() { main->Button21Click(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.command);
        Seen seen;
        ASSERT_EQ((peer.Send("Stergere_eTransport"), peer.Line()), "pentru cine?");
        const int before = runs;
        WhileAModalWindowIsOpen(peer, seen);
        row.click();
        EXPECT_TRUE(seen.waited);
        EXPECT_TRUE(seen.markHeld);
        EXPECT_FALSE(seen.ranInside);
        EXPECT_EQ(peer.Line(), "CUIT:x");
        EXPECT_EQ(runs, before + 1);
        EXPECT_EQ(main->Context().commandDepth, 0);
    }
}

// A command that fails stops at the window: its error is shown as the event loop would show it,
// and the mark is let go, else every later request of another program would wait for ever.
TEST(GuardedCommand, AFailureIsShownAndTheMarkLetGo)
{
    EnvVar batch{"TIVRA_BATCH_MESSAGES", "1"};
    MainContext context;
    const struct
    {
        const char* what;
        std::function<void()> work;
        std::string shown; // what the error box says (standard error in batch runs)
    } rows[] = {
        {"returns", [] {}, ""},
        {"std::exception", [] { throw std::runtime_error("Fisierul „Ştefănescu_2026-12.xml” nu poate fi citit"); },
         "Fisierul „Ştefănescu_2026-12.xml” nu poate fi citit\n"},
        {"anything else", [] { throw 42; }, "\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        int markWhileRunning = -1;
        testing::internal::CaptureStderr();
        EXPECT_NO_THROW(GuardedCommand(context, [&] {
            markWhileRunning = context.commandDepth;
            row.work();
        }));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), row.shown);
        EXPECT_EQ(markWhileRunning, 1);
        EXPECT_EQ(context.commandDepth, 0);
    }
}
