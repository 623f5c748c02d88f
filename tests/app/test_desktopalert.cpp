// The desktop alert: errors of one piece of work gathered, and a box that closes itself.
#include <QApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

#include "app/desktopalert.h"

// Errors arriving while the alert shows are listed together under one "Eroare!!!"; another kind
// of message follows them; a closed alert starts afresh. Outside text is never read as markup.
// Errors of one piece of work are gathered; any other message replaces them, as does an error after
// the work ended, so the alert always begins with what its latest message is about.
TEST(DesktopAlert, GathersTheErrorsOfOneWorkAndGivesWayToTheNextMessage)
{
    DesktopAlert alert;
    alert.SetAdvice({QStringLiteral("Stergeti factura din lista si trimiteti-o din nou.")});
    const struct
    {
        const char* message; // nullptr: the work ends
        const char* shown;
    } steps[] = {
        {"Eroare!!!\nA <b>x</b>", "Eroare!!!\nA <b>x</b>"},
        {"Aveti 1 facturi noi de la furnizori", "Aveti 1 facturi noi de la furnizori"},
        {"Eroare!!!\nB", "Eroare!!!\nB"},
        {"Eroare!!!\nC", "Eroare!!!\nB\n\nC"},
        {nullptr, "Eroare!!!\nB\n\nC"},
        {"Eroare!!!\nD", "Eroare!!!\nD"},
        // The advice that errors share stands once, after them; one error keeps its own text.
        {"Eroare!!!\nE\nStergeti factura din lista si trimiteti-o din nou.\nPentru fisierul e.xml",
         "Eroare!!!\nD\n\nE\nPentru fisierul e.xml\n\nStergeti factura din lista si trimiteti-o din nou."},
        {"Eroare!!!\nF\nStergeti factura din lista si trimiteti-o din nou.\nPentru fisierul f.xml",
         "Eroare!!!\nD\n\nE\nPentru fisierul e.xml\n\nF\nPentru fisierul f.xml\n\n"
         "Stergeti factura din lista si trimiteti-o din nou."},
        {"Aveti 2 facturi noi de la furnizori", "Aveti 2 facturi noi de la furnizori"},
        {nullptr, "Aveti 2 facturi noi de la furnizori"},
        {"Eroare!!!\nG\nStergeti factura din lista si trimiteti-o din nou.\nPentru fisierul g.xml",
         "Eroare!!!\nG\nStergeti factura din lista si trimiteti-o din nou.\nPentru fisierul g.xml"},
    };
    for (const auto& step : steps) {
        if (step.message)
            alert.Show(QStringLiteral("Tivra"), QString::fromUtf8(step.message));
        else
            alert.EndGathering();
        EXPECT_EQ(alert.Message(), QString::fromUtf8(step.shown)) << (step.message ? step.message : "(end)");
    }
    alert.Show(QStringLiteral("Tivra"), QStringLiteral("Eroare!!!\nH"));
    EXPECT_EQ(alert.Errors().size(), 2);
    const int twoErrors = alert.height();
    alert.Show(QStringLiteral("Tivra"), QStringLiteral("Eroare!!!\n") + QStringLiteral("cuvant ").repeated(120));
    EXPECT_GT(alert.height(), twoErrors) << "sized to its text";
    alert.Close();
    alert.Show(QStringLiteral("Tivra"), QStringLiteral("Eroare!!!\nC"));
    EXPECT_EQ(alert.Message(), QStringLiteral("Eroare!!!\nC"));
}

// A folder name without blanks wider than the box breaks after its separators, and a part still
// too wide is cut in its middle: nothing runs past the box's edge, the file name stays in view, and
// the whole message is in the tooltip. A message that fits has no tooltip.
TEST(DesktopAlert, LongUnbrokenTextsStayInsideTheBox)
{
    DesktopAlert alert;
    const QString folder = QStringLiteral("/home/contabil/") +
                           QStringLiteral("Facturi_Furnizori_Ștefănești_Trimestrul_IV_").repeated(4) +
                           QStringLiteral("/2026/decembrie/FCT-2026-0001.xml");
    const QString message = QStringLiteral("Eroare!!!\nEroare adaugare fisier\nPentru fisierul ") + folder;
    alert.Show(QStringLiteral("Eroare!!!"), message);
    QApplication::processEvents();
    EXPECT_EQ(alert.Message(), message);
    EXPECT_EQ(alert.toolTip(), message);

    const QString shown = alert.ShownMessage();
    EXPECT_TRUE(shown.contains(QChar(0x2026)));
    EXPECT_TRUE(shown.endsWith(QStringLiteral("FCT-2026-0001.xml")));
    auto* scroll = alert.findChild<QScrollArea*>();
    ASSERT_TRUE(scroll);
    const QFontMetrics metrics(scroll->widget()->font());
    for (const QString& line : shown.split(QLatin1Char('\n')))
        for (const QString& word : line.split(QRegularExpression(QStringLiteral("[ \u200B]"))))
            EXPECT_LE(metrics.horizontalAdvance(word), scroll->viewport()->width()) << word.toStdString();
    EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0);

    alert.Show(QStringLiteral("Facturi primite SPV"), QStringLiteral("Aveti 2 facturi noi de la furnizori"));
    EXPECT_EQ(alert.ShownMessage(), alert.Message());
    EXPECT_EQ(alert.toolTip(), QString());
}

TEST(DesktopAlert, ClosesItselfAfterItsTime)
{
    DesktopAlert alert;
    EXPECT_EQ(alert.ShowTime, 30000);
    alert.ShowTime = 50;
    alert.Show(QStringLiteral("Facturi primite SPV"), QStringLiteral("3 facturi noi"));
    ASSERT_TRUE(alert.IsShowing());
    QElapsedTimer clock;
    clock.start();
    while (alert.IsShowing() && clock.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_FALSE(alert.IsShowing());
    EXPECT_GE(clock.elapsed(), 40);
}
