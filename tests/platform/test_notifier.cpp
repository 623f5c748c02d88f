// Notifications through the desktop's notification service, as the alert shows its messages: the
// errors of one piece of work in one notification, a later notice replacing the earlier one, nothing
// waiting on the service; the fallback only where no service answers. A stand-in service on a
// private bus (a dbus-daemon of the test's own) plays the desktop.
#include <algorithm>
#include <utility>
#include <vector>

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include "common/clock.h"
#include "platform/notifier.h"
#include "support/notificationbus.h"
#include "support/pump.h"
#include "support/qtprint.h"

namespace {

class RecordingFallback : public NotificationFallback
{
public:
    void Show(const QString& caption, const QString& message) override { shown.emplace_back(caption, message); }
    std::vector<std::pair<QString, QString>> shown;
};

// A file error, as the window notifies it.
Notice Error(const QString& text)
{
    return {QStringLiteral("Eroare!!!"), QStringLiteral("Eroare!!!"), text, QStringLiteral("Eroare!!!\n") + text, true};
}

class NotifierOnABus : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(bus.Start(false)) << "dbus-daemon did not start"; }
    void TearDown() override
    {
        Clock::ResetForTesting();
        bus.Stop();
        QDBusConnection::disconnectFromBus(QStringLiteral("client"));
    }

    PrivateBus bus;
    RecordingFallback fallback;
};

} // namespace

// The fallback gets the title and, where one is given, the text meant for it, when there is no bus.
TEST(Notifier, WithoutABusTheFallbackShowsTheMessageAtOnce)
{
    RecordingFallback fallback;
    Notifier notifier(fallback, QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                              QStringLiteral("nowhere")));
    notifier.Notify(Error(QStringLiteral("Fisier respins")));
    notifier.Notify({QStringLiteral("Facturi primite SPV"), QStringLiteral("Facturi primite SPV"),
                     QStringLiteral("Aveti 2 facturi noi de la furnizori")});
    const std::vector<std::pair<QString, QString>> expected{
        {QStringLiteral("Eroare!!!"), QStringLiteral("Eroare!!!\nFisier respins")},
        {QStringLiteral("Facturi primite SPV"), QStringLiteral("Aveti 2 facturi noi de la furnizori")}};
    EXPECT_EQ(fallback.shown, expected);
    QDBusConnection::disconnectFromBus(QStringLiteral("nowhere"));
}

// The errors of one scan come as one notification, in one call, however quickly the service
// answers meanwhile (the scan lets the window handle its events between two files); the next
// notice (news of received invoices, the errors of a later scan) replaces it, never stands beside
// it. A click reports the name of what the notification shows; another program's click does
// nothing.
TEST_F(NotifierOnABus, OneCallPerScanEachNotificationReplacingTheLast)
{
    ASSERT_TRUE(bus.SetServing(true));
    Notifier notifier(fallback, bus.Connect(QStringLiteral("client")));
    QStringList clicked;
    QObject::connect(&notifier, &Notifier::ReceiveLocalNotification, [&](const QString& name) { clicked << name; });

    const QString path = QStringLiteral("\nPentru fisierul /home/contabil/Facturi/Țesătoria Mureșul/FCT-%1.xml");
    QString scan;
    for (int i = 1; i <= 5; ++i) {
        const QString error = QStringLiteral("E-Factura nu este valida") + path.arg(i);
        notifier.Notify(Error(error));
        scan += (i > 1 ? QStringLiteral("\n\n") : QString()) + error;
        Pump(20);
    }
    notifier.EndGathering();
    ASSERT_TRUE(Pump(20000, [&]() { return bus.Server().Received().size() == 1; }));
    Pump(300);
    EXPECT_EQ(bus.Server().calls, 1);
    const QString news = QStringLiteral("Aveti 3 facturi noi de la furnizori");
    notifier.Notify({QStringLiteral("Facturi primite SPV"), QStringLiteral("Facturi primite SPV"), news});
    ASSERT_TRUE(Pump(20000, [&]() { return bus.Server().Received().size() == 2; }));
    // An error of no work that ends goes once the gathering time is over.
    notifier.Notify(Error(QStringLiteral("Eroare adaugare fisier") + path.arg(6)));
    ASSERT_TRUE(Pump(20000, [&]() { return bus.Server().Received().size() == 3; }));

    const QList<NotificationServer::Shown> calls = bus.Server().Received();
    const uint id = calls[0].id;
    const struct
    {
        uint replacesId;
        QString summary;
        QString body;
    } expected[] = {
        {0, QStringLiteral("Eroare!!!"), scan},
        {id, QStringLiteral("Facturi primite SPV"), news},
        {id, QStringLiteral("Eroare!!!"), QStringLiteral("Eroare adaugare fisier") + path.arg(6)},
    };
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(calls[i].replacesId, expected[i].replacesId);
        EXPECT_EQ(calls[i].summary, expected[i].summary);
        EXPECT_EQ(calls[i].body, expected[i].body);
        EXPECT_EQ(calls[i].id, id);
    }
    EXPECT_EQ(bus.Server().calls, 3);
    EXPECT_TRUE(fallback.shown.empty());

    bus.Click(id + 7);
    bus.Click(id);
    ASSERT_TRUE(Pump(10000, [&]() { return !clicked.isEmpty(); }));
    Pump(100);
    EXPECT_EQ(clicked, QStringList{QStringLiteral("Eroare!!!")});
}

// A scan that goes on after the desktop took its notification away (expired, or closed by the
// user): the next of its errors brings the notification back with every error of the scan, not
// only those since; the next scan starts anew.
TEST_F(NotifierOnABus, AScanWhoseNotificationWentAwayKeepsEveryErrorInIt)
{
    ASSERT_TRUE(bus.SetServing(true));
    Notifier notifier(fallback, bus.Connect(QStringLiteral("client")));
    const auto error = [](int i) {
        return QStringLiteral("E-Factura nu este valida\nPentru fisierul /home/contabil/Facturi/Țesătoria "
                              "Mureșul/FCT-%1.xml")
            .arg(i);
    };
    const auto errors = [&](int from, int to) {
        QStringList all;
        for (int i = from; i <= to; ++i)
            all << error(i);
        return all.join(QStringLiteral("\n\n"));
    };
    for (const uint reason : {1u, 2u}) {
        SCOPED_TRACE(reason);
        bus.Server().Clear();
        notifier.Notify(Error(error(1)));
        notifier.Notify(Error(error(2)));
        ASSERT_TRUE(Pump(20000, [&]() { return bus.Server().Received().size() == 1; }));
        const uint id = bus.Server().Received().constFirst().id;
        Pump(300); // the answer has come
        bus.Close(id, reason);
        Pump(300); // the signal has come
        notifier.Notify(Error(error(3)));
        ASSERT_TRUE(Pump(20000, [&]() { return bus.Server().Received().size() == 2; }));
        notifier.Notify(Error(error(4)));
        notifier.EndGathering();
        ASSERT_TRUE(Pump(20000, [&]() { return bus.Server().Received().size() == 3; }));
        const QList<NotificationServer::Shown> calls = bus.Server().Received();
        EXPECT_EQ(calls[0].body, errors(1, 2));
        EXPECT_EQ(calls[1].replacesId, 0u); // the first one is gone
        EXPECT_EQ(calls[1].body, errors(1, 3));
        EXPECT_EQ(calls[2].replacesId, calls[1].id);
        EXPECT_EQ(calls[2].body, errors(1, 4));
        bus.Close(calls[2].id, reason);
        Pump(300);
    }
    // The next scan's notification has its own errors only.
    bus.Server().Clear();
    notifier.Notify(Error(error(9)));
    notifier.EndGathering();
    ASSERT_TRUE(Pump(20000, [&]() { return bus.Server().Received().size() == 1; }));
    EXPECT_EQ(bus.Server().Received().constFirst().body, error(9));
    EXPECT_TRUE(fallback.shown.empty());
}

// A scan with more errors than a notification's body holds: the body says how many there are and
// shows the newest whole, the advice they share once at its end, within kMaxBodyChars; a scan
// whose errors fit shows them all.
TEST_F(NotifierOnABus, ErrorsBeyondTheBodysRoomGiveTheirCountAndTheNewest)
{
    ASSERT_TRUE(bus.SetServing(true));
    Notifier notifier(fallback, bus.Connect(QStringLiteral("client")));
    const QString advice = QStringLiteral("Pentru retrimitere stergeti factura din lista si adaugati-o din nou.");
    notifier.SetAdvice({advice});
    const auto error = [&](int i) {
        return QStringLiteral("Factura a fost deja incarcata la ANAF (index 5012345%1)\nPentru fisierul "
                              "/home/contabil/Facturi/Cooperativa Agricolă Ștefăneștii de Jos/FCT-%1.xml\n")
                   .arg(i, 3, 10, QLatin1Char('0')) +
               advice;
    };
    const struct
    {
        int count;
        bool whole;
    } cases[] = {{3, true}, {40, false}, {400, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        bus.Server().Clear();
        for (int i = 1; i <= c.count; ++i)
            notifier.Notify(Error(error(i)));
        notifier.EndGathering();
        ASSERT_TRUE(Pump(20000, [&]() { return !bus.Server().Received().isEmpty(); }));
        Pump(300);
        ASSERT_EQ(bus.Server().Received().size(), 1);
        const QString body = bus.Server().Received().constFirst().body;
        EXPECT_LE(body.size(), Notifier::kMaxBodyChars);
        EXPECT_EQ(body.count(advice), 1);
        EXPECT_TRUE(body.endsWith(QString(error(c.count)).remove(QStringLiteral("\n") + advice) + "\n\n" + advice));
        const qsizetype shown = body.count(QStringLiteral("Pentru fisierul"));
        if (c.whole) {
            EXPECT_EQ(shown, c.count);
            EXPECT_TRUE(body.startsWith(QString(error(1)).remove(QStringLiteral("\n") + advice)));
        } else {
            EXPECT_TRUE(body.startsWith(QStringLiteral("Erori: %1 (ultimele %2 mai jos)\n\n").arg(c.count).arg(shown)))
                << body.left(60).toStdString();
            EXPECT_GE(shown, 5);
            EXPECT_LT(shown, c.count);
        }
        bus.Close(bus.Server().Received().constFirst().id, 1);
        Pump(300);
    }
}

// A service that takes 5 s to answer: the window thread goes on at once and keeps running, notices
// meanwhile go together as the replacement once it has answered, and the fallback shows nothing.
TEST_F(NotifierOnABus, ASlowServiceNeverHoldsTheWindowThread)
{
    ASSERT_TRUE(bus.SetServing(true));
    bus.Server().delayMs = 5000;
    Notifier notifier(fallback, bus.Connect(QStringLiteral("client")));
    qint64 longestGap = 0;
    QElapsedTimer sinceTick;
    sinceTick.start();
    QTimer ticks;
    QObject::connect(&ticks, &QTimer::timeout, [&]() { longestGap = std::max(longestGap, sinceTick.restart()); });
    ticks.start(20);

    QElapsedTimer sent;
    sent.start();
    notifier.Notify(Error(QStringLiteral("Eroare adaugare fisier\nPentru fisierul F1.xml")));
    EXPECT_LT(sent.elapsed(), 1500);
    ASSERT_TRUE(Pump(10000, [&]() { return bus.Server().calls == 1; }));
    // The second answer comes at once.
    bus.Server().delayMs = 0;
    sent.restart();
    notifier.Notify(Error(QStringLiteral("Eroare adaugare fisier\nPentru fisierul F2.xml")));
    notifier.Notify(Error(QStringLiteral("Eroare adaugare fisier\nPentru fisierul F3.xml")));
    notifier.EndGathering();
    EXPECT_LT(sent.elapsed(), 1500);
    ASSERT_TRUE(Pump(30000, [&]() { return bus.Server().Received().size() == 2; }));
    EXPECT_GE(sent.elapsed(), 4500);
    EXPECT_LT(longestGap, 1500) << "the window thread waited on the service";
    const QList<NotificationServer::Shown> calls = bus.Server().Received();
    EXPECT_EQ(calls[1].replacesId, calls[0].id);
    EXPECT_EQ(calls[1].body.count(QStringLiteral("Pentru fisierul")), 3);
    Pump(200);
    EXPECT_TRUE(fallback.shown.empty());
}

// A service that answers only after the fallback has shown the scan's errors (at 12 s, say): its
// notification is then sent what was gathered meanwhile, so it does not stay at the first error
// beside an alert that lists them all; an error that comes while it is late is shown by the
// fallback at once. An answer that comes late as an error shows nothing again. The fallback tells
// each error once.
TEST_F(NotifierOnABus, AServiceThatAnswersLateIsSentWhatWasGathered)
{
    ASSERT_TRUE(bus.SetServing(true));
    const QString first = QStringLiteral("E-Factura nu este valida\nPentru fisierul /home/contabil/Facturi/FCT-1.xml");
    const QString second = QStringLiteral("Eroare adaugare fisier\nPentru fisierul /home/contabil/Facturi/FCT-2.xml");
    const struct
    {
        const char* name;
        bool secondWhileLate; // the second error comes after the fallback has had its turn
        bool answers;         // the late answer is the notification's id, not an error
    } cases[] = {
        {"the second error before the fallback's turn", false, true},
        {"the second error while the service is late", true, true},
        {"a late error", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fallback.shown.clear();
        bus.Server().Clear();
        bus.Server().calls = 0;
        bus.Server().held = true;
        bus.Server().failing = !c.answers;
        Clock::SetNowForTesting(QDateTime(QDate(2025, 11, 3), QTime(9, 30)));
        {
            Notifier notifier(fallback, bus.Connect(QStringLiteral("client")));
            notifier.Notify(Error(first));
            Clock::AdvanceForTesting(Notifier::kGatherMs);
            ASSERT_TRUE(Pump(20000, [&]() { return bus.Server().calls == 1; }));
            if (!c.secondWhileLate)
                notifier.Notify(Error(second));
            Clock::AdvanceForTesting(Notifier::kReplyTimeoutMs);
            if (c.secondWhileLate)
                notifier.Notify(Error(second));
            notifier.EndGathering();
            const std::vector<std::pair<QString, QString>> both{
                {QStringLiteral("Eroare!!!"), QStringLiteral("Eroare!!!\n") + first},
                {QStringLiteral("Eroare!!!"), QStringLiteral("Eroare!!!\n") + second}};
            EXPECT_EQ(fallback.shown, both);

            Clock::AdvanceForTesting(2000);
            bus.Server().held = false;
            if (c.answers) {
                ASSERT_TRUE(Pump(20000, [&]() { return bus.Server().Received().size() == 2; }));
                const QList<NotificationServer::Shown> calls = bus.Server().Received();
                EXPECT_EQ(calls[0].body, first);
                EXPECT_EQ(calls[1].replacesId, calls[0].id);
                EXPECT_EQ(calls[1].body, first + QStringLiteral("\n\n") + second);
            }
            Pump(1000);
            EXPECT_EQ(bus.Server().calls, c.answers ? 2 : 1);
            EXPECT_EQ(fallback.shown, both);
        }
        Clock::ResetForTesting();
    }
}

// A bus without the service: every notice is shown by the fallback, once, in order.
TEST_F(NotifierOnABus, WithoutTheServiceTheFallbackShowsEachNoticeOnce)
{
    Notifier notifier(fallback, bus.Connect(QStringLiteral("client")));
    ASSERT_FALSE(notifier.ServiceAvailable());
    for (const char* file : {"F1.xml", "F2.xml"})
        notifier.Notify(Error(QStringLiteral("Eroare adaugare fisier\nPentru fisierul ") + QLatin1String(file)));
    ASSERT_TRUE(Pump(20000, [&]() { return fallback.shown.size() == 2; }));
    notifier.Notify({QStringLiteral("Facturi primite SPV"), QStringLiteral("Facturi primite SPV"),
                     QStringLiteral("Aveti 1 facturi noi de la furnizori")});
    ASSERT_TRUE(Pump(20000, [&]() { return fallback.shown.size() == 3; }));
    Pump(200);
    const std::vector<std::pair<QString, QString>> expected{
        {QStringLiteral("Eroare!!!"), QStringLiteral("Eroare!!!\nEroare adaugare fisier\nPentru fisierul F1.xml")},
        {QStringLiteral("Eroare!!!"), QStringLiteral("Eroare!!!\nEroare adaugare fisier\nPentru fisierul F2.xml")},
        {QStringLiteral("Facturi primite SPV"), QStringLiteral("Aveti 1 facturi noi de la furnizori")}};
    EXPECT_EQ(fallback.shown, expected);
    EXPECT_TRUE(bus.Server().Received().isEmpty());
}
