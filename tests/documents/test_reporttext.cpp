// How a report text sits in its box: where lines break, how a line that does not wrap is narrowed,
// and that what does not fit is marked, never cut without a sign.
#include "documents/report/reporttext.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

FontSpec ListFont()
{
    FontSpec font;
    font.name = QStringLiteral("Arial");
    font.pixelHeight = 9;
    return font;
}

QString WithoutBlanks(QString text)
{
    text.remove(QRegularExpression(QStringLiteral("[ \\t\\n]")));
    return text;
}

} // namespace

// Every character stays, in order; a line is never wider than its box unless it is one character;
// a grapheme is never split; lines break at blanks and hyphens before they break inside a word.
TEST(ReportText, LinesKeepEveryCharacterAndFitTheirBox)
{
    const TextMeasure m(ListFont());
    const QString number = QStringLiteral("FACT-ȘTEFĂNEȘTI-0000000012");
    const QString partner = QStringLiteral("Societatea Comercială Ștefănești Agro");
    const QString decomposed = QString(QStringLiteral("S\u0326T\u0326A\u0306")).repeated(6);
    const QString faces = QString::fromUtf8("\xF0\x9F\x98\x80\xF0\x9F\x98\x81").repeated(5);
    const struct
    {
        const char* what;
        QString text;
        double width;
        QStringList expected; // empty: only the properties below
    } cases[] = {
        {"after the hyphen", number, m.Width(u"FACT-ȘTEFĂNEȘTI-") + 0.5, {"FACT-ȘTEFĂNEȘTI-", "0000000012"}},
        {"each hyphen", number, m.Width(u"ȘTEFĂNEȘTI-") + 0.5, {"FACT-", "ȘTEFĂNEȘTI-", "0000000012"}},
        {"at blanks", partner, m.Width(u"Societatea Comercială") + 0.5, {"Societatea Comercială", "Ștefănești Agro"}},
        {"inside a long word",
         QStringLiteral("0123456789012345"),
         m.Width(u"01234") + 0.1,
         {"01234", "56789", "01234", "5"}},
        {"a minus is no break", QStringLiteral("-123456789"), m.Width(u"12345") + 0.1, {"-1234", "56789"}},
        {"fits", number, m.Width(number) + 0.001, {number}},
        {"line breaks of the text", QStringLiteral("Alfa\nBeta"), 1000, {"Alfa", "Beta"}},
        {"narrower than a character", QStringLiteral("ȘȚ"), 1, {"Ș", "Ț"}},
        {"combining marks", decomposed, m.Width(u"S\u0326T\u0326") + 0.5, {}},
        {"surrogate pairs", faces, m.Width(faces) / 3, {}},
        {"200 characters", partner.repeated(6).left(200), 140, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QStringList lines = m.Lines(c.text, c.width, true);
        if (!c.expected.isEmpty()) {
            EXPECT_EQ(lines, c.expected);
        }
        EXPECT_EQ(WithoutBlanks(lines.join(QString())), WithoutBlanks(c.text));
        for (const QString& line : lines) {
            ASSERT_FALSE(line.isEmpty());
            EXPECT_FALSE(line.front().isMark() || line.front().isLowSurrogate()) << line.toStdString();
            if (line.size() > 2) {
                EXPECT_LE(m.Width(line), c.width + 0.01) << line.toStdString();
            }
        }
        EXPECT_DOUBLE_EQ(m.Height(c.text, c.width, true), lines.size() * m.LineHeight() - m.Leading());
    }
    EXPECT_EQ(m.Lines(QString(), 50, true), QStringList{QString()});
    EXPECT_EQ(m.Height(QString(), 50, true), 0);
    // Without wrapping only the text's own line breaks count.
    EXPECT_EQ(m.Lines(partner + "\n" + number, 10, false), (QStringList{partner, number}));
}

// The painter finds room for the lines the layout measured; a line that does not wrap is
// narrowed as far as kMinSqueeze; past that, and past the last line a box holds, the text ends
// in "…".
TEST(ReportText, PlacementNarrowsOrMarksWhatDoesNotFit)
{
    const TextMeasure m(ListFont());
    ItemStyle style;
    style.font = ListFont();
    style.align = Qt::AlignRight | Qt::AlignVCenter;
    const QString amount = QStringLiteral("-9999999999.99");
    const QString partner = QStringLiteral("Întreprinderea Individuală Țăndărică Ștefan Ionuț din Bârlad ").repeated(4);
    const double amountWidth = m.Width(amount);

    style.wordWrap = false;
    const QRectF row(10, 20, 81, 18);
    TextPlacement p = PlaceText(m, amount, style, QRectF(10, 20, amountWidth + 4, 18));
    EXPECT_TRUE(p.whole);
    EXPECT_EQ(p.squeeze, 1);
    EXPECT_EQ(p.lines, QStringList{amount});
    // Vertically centred in the box (the object less its gaps).
    EXPECT_NEAR(p.top - p.box.top(), (p.box.height() - (m.LineHeight() - m.Leading())) / 2, 1e-9);

    p = PlaceText(m, amount, style, QRectF(10, 20, amountWidth * 0.8 + 4, 18));
    EXPECT_TRUE(p.whole);
    EXPECT_NEAR(p.squeeze, 0.8, 1e-6);
    EXPECT_EQ(p.lines, QStringList{amount});

    p = PlaceText(m, partner, style, row);
    EXPECT_FALSE(p.whole);
    EXPECT_EQ(p.squeeze, kMinSqueeze);
    ASSERT_EQ(p.lines.size(), 1);
    EXPECT_TRUE(p.lines[0].endsWith(QChar(0x2026)));
    EXPECT_TRUE(partner.startsWith(p.lines[0].chopped(1)));
    EXPECT_LE(m.Width(p.lines[0]) * p.squeeze, p.box.width() + 0.01);

    // Wrapped: a box as tall as NeededHeight shows every line; a lower one marks the last it shows.
    style.wordWrap = true;
    const double needed = NeededHeight(m, partner, style, 145);
    ASSERT_GT(needed, 60);
    p = PlaceText(m, partner, style, QRectF(0, 0, 145, needed));
    EXPECT_TRUE(p.whole);
    EXPECT_EQ(p.lines, m.Lines(partner, 145 - 2 * style.gapX, true));
    EXPECT_EQ(p.top, p.box.top());
    p = PlaceText(m, partner, style, QRectF(0, 0, 145, 18));
    EXPECT_FALSE(p.whole);
    ASSERT_EQ(p.lines.size(), 1);
    EXPECT_TRUE(p.lines[0].endsWith(QChar(0x2026)));
    EXPECT_LE(m.Width(p.lines[0]), p.box.width() + 0.01);
    EXPECT_EQ(NeededHeight(m, QString(), style, 145), 0);
}
