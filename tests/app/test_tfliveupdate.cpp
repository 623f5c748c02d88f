// The update window: what it shows, the download against a fake update server on 127.0.0.1 with a
// bundle signed by the test's own key, and how every ending leaves the window and the application.
#include <memory>
#include <optional>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTcpServer>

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

namespace {
using Server = FakeUpdateServer;

const UpdateSigner& Signer()
{
    static const UpdateSigner signer;
    return signer;
}

// The window as it looks at each pump of the download: the first look is kept (and can be saved
// for a person to see), and a key can be pressed meanwhile.
class WatchingShell : public RecordingShell
{
public:
    void ProcessMessages() override
    {
        RecordingShell::ProcessMessages();
        if (!window || seen)
            return;
        seen = true;
        barVisible = window->panjos->isVisible();
        buttonsEnabled = window->pansus->isEnabled();
        barValue = window->pb->value();
        picture = window->grab();
        Key(window.data(), Qt::Key_Escape);
        stillVisibleAfterEscape = window->isVisible();
    }

    QPointer<TfLiveUpdate> window;
    bool seen = false;
    bool barVisible = false;
    bool buttonsEnabled = true;
    int barValue = -1;
    bool stillVisibleAfterEscape = false;
    QPixmap picture;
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
        shell.window = window.get();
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
    WatchingShell shell;
    std::unique_ptr<Server> server = std::make_unique<Server>();
    std::unique_ptr<Tdm> dm;
    std::unique_ptr<TfLiveUpdate> window;
    int terminated = 0;
};
} // namespace

TEST_F(UpdateWindowTest, ShowsTheDescriptionAsPlainTextAndStartsFromItsInitialState)
{
    QTcpServer named;
    ASSERT_TRUE(named.listen(QHostAddress::LocalHost));
    const QString description =
        QStringLiteral("Versiunea 1.4\nFacturi primite: filtru nou\n<img src=\"http://127.0.0.1:%1/x.png\"><b>gros</b>")
            .arg(named.serverPort());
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
    // One line per line of the text, tags and all, and nothing it names is fetched.
    EXPECT_EQ(window->desc->toPlainText(), description);
    EXPECT_EQ(window->desc->document()->blockCount(), 3);
    EXPECT_FALSE(Pump(300, [&]() { return named.hasPendingConnections(); }));
    SaveForAPerson(window->grab(), "update-window.png");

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
    server->AddScript(Server::DownloadServing(bundle));
    window->Description = QStringLiteral("Versiunea 1.4");
    window->show();
    window->Button1->click();

    // While it ran: the progress showed, the buttons were off, and Escape did not stop it.
    EXPECT_TRUE(shell.seen);
    EXPECT_TRUE(shell.barVisible);
    EXPECT_FALSE(shell.buttonsEnabled);
    EXPECT_EQ(shell.barValue, 1024);
    EXPECT_TRUE(shell.stillVisibleAfterEscape);
    SaveForAPerson(shell.picture, "download-window.png");
    EXPECT_EQ(shell.pumps, 5000 / 1024 + 1);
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

TEST_F(UpdateWindowTest, EveryOtherEndingClosesTheWindowAndHandsNothingOver)
{
    const QByteArray bundle = Signer().BundleOfSize("#!/bin/sh\n#", 3000);
    const UpdateSigner other;
    ASSERT_TRUE(other.Ok());
    const QByteArray foreign = other.Bundle("#!/bin/sh\n");
    Server::Script cut = Server::DownloadServing(bundle);
    cut.resize(5);
    cut.push_back(Server::SendBytes(bundle.left(1500)));
    cut.push_back(Server::Close());
    struct Case
    {
        const char* name;
        Server::Script script;
        QStringList messages;
    };
    const Case cases[] = {
        {"refused", {Server::SendFrame("ocupat")}, {}},
        {"cut in the middle", cut, {"Date incorecte"}},
        {"wrong digest", Server::DownloadServing(bundle, QByteArray(32, '0')), {}},
        {"another key's bundle",
         Server::DownloadServing(foreign),
         {"Actualizarea descarcata nu este semnata cu cheia acestei instalari si a fost stearsa."}},
    };
    int sessions = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server->AddScript(c.script);
        shell.messages.clear();
        shell.seen = false;
        window->Description = QStringLiteral("Versiunea 1.4");
        window->show();
        // Every showing starts over, whatever the previous download left.
        EXPECT_TRUE(window->pansus->isEnabled());
        EXPECT_TRUE(window->panjos->isHidden());
        EXPECT_EQ(window->pb->value(), 0);
        window->Button1->click();
        EXPECT_TRUE(server->WaitForSessions(++sessions));
        EXPECT_EQ(shell.messages, c.messages);
        EXPECT_TRUE(window->isHidden());
        EXPECT_TRUE(Startup::RunAfterExitFile.isEmpty());
        EXPECT_FALSE(QFile::exists(Installer()));
        EXPECT_FALSE(QFile::exists(Installer() + ".part"));
        EXPECT_TRUE(dm->IsConnected());
        EXPECT_EQ(terminated, 0);
    }
    // The refused signature is kept in the log (not in the error journal's list).
    const auto rows = dm->db.Select("select acces, tip from log where tip like 'Actualizarea descarcata%'");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].values[0].toString(), QStringLiteral("Eroare "));

    // With the server gone, the window closes without a word.
    server.reset();
    shell.messages.clear();
    window->show();
    window->Button1->click();
    EXPECT_TRUE(window->isHidden());
    EXPECT_TRUE(shell.messages.isEmpty());
}
