#include <optional>

#include <gtest/gtest.h>

#include "cashregister/formula.h"
#include "support/qtprint.h"

namespace {

struct Case
{
    const char* formula;
    const char* result; // nullptr: not a formula (Test is false)
};

// What the receipt templates write: numbers, texts, comparisons, the functions, statements.
const Case kCases[] = {
    {"1 + 2 * 3", "7"},
    {"(1 + 2) * 3", "9"},
    {"2 ^ 3 ^ 2", "512"},
    {"-2 ^ 2", "-4"},
    {"10 / 4", "2.5"},
    {"7 div 2", "3"},
    {"-7 mod 3", "-1"},
    {"0.1 + 0.2", "0.3"},
    {"1.5e3", "1500"},
    {"'Paine' + ';' + 2.5", "Paine;2.5"},
    {"'it''s'", "it's"},
    {"'a'#13#10'b'", "a\r\nb"},
    {"#65 + 'B'", "AB"},
    {"'12' * 2", "24"},
    {"2 = 2.0000000000001", "1"},
    {"'abc' < 'abd'", "1"},
    {"3 <> 3", "0"},
    {"not (1 > 2) and (2 >= 2 or 1 / 0)", "1"},
    {"TRUE + false", "1"},
    {"iif(1 > 2, 1 / 0, 'nu')", "nu"},
    {"length('Paine')", "5"},
    {"copy('Paine alba', 7, 100)", "alba"},
    {"copy('abc', 0, 2)", "ab"},
    {"copy('abc', 5, 2)", ""},
    {"pos('al', 'Paine alba')", "7"},
    {"Upper('ab') + lower('CD') + trim('  x ')", "ABcdx"},
    {"replace('a.b.c', '.', ',')", "a,b,c"},
    {"padl('7', 3, '0') + '|' + padr('ab', 4) + '|' + padl('toolong', 3)", "007|ab  |toolong"},
    {"str(2.345, 2) + ' ' + str(2, 2) + ' ' + str(1 / 3)", "2.35 2.00 0.333333333333333"},
    {"val(' 3.5 ') + 1", "4.5"},
    {"round(2.675, 2) + round(-2.5)", "0.68"},
    {"trunc(-2.7) + abs(-1) + min(4, 2, 9) + max(1, 5)", "6"},
    {"chr(59)", ";"},
    {"$a := 2; $b := $a * 3; 'b=' + $b", "b=6"},
    {"$a := 5;", ""},
    // Not formulas.
    {"", nullptr},
    {"   ", nullptr},
    {"1 +", nullptr},
    {"(1 + 2", nullptr},
    {"1 2", nullptr},
    {"'open", nullptr},
    {"\"double quotes\"", nullptr},
    {"'a' + `x`", nullptr},
    {"unknown(1)", nullptr},
    {"length('a', 'b')", nullptr},
    {"min(1)", nullptr},
    {"Paine", nullptr},
    {"$ := 1", nullptr},
    {"$total_2", nullptr},
    {"1;;2", nullptr},
    {"#", nullptr},
    {"1.", nullptr},
};

} // namespace

TEST(Formula, TableOfFormulas)
{
    FormulaEvaluator formula;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.formula);
        const QString text = QString::fromUtf8(c.formula);
        EXPECT_EQ(formula.Test(text), c.result != nullptr);
        if (c.result)
            EXPECT_EQ(formula.ComputeStr(text, {}, {}), QString::fromUtf8(c.result));
        else
            EXPECT_THROW(formula.ComputeStr(text, {}, {}), FormulaError);
    }
}

// Well-formed formulas that fail only when computed raise, so that the document run reports them.
TEST(Formula, FailuresWhileComputing)
{
    FormulaEvaluator formula;
    for (const char* text : {"1 / 0", "5 mod 0", "'abc' * 2", "-'x'", "$nobody + 1", "padl('a', 70000)", "chr(70000)",
                             "str(1, 16)", "(-1) ^ 0.5", "1e308 * 10", "1e309", "-1e309", "str(1e309)",
                             "iif(1e309 > 0, 1, 2)", "abs('inf')", "-'nan'", "val('1e309')"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(formula.Test(QString::fromUtf8(text)));
        EXPECT_THROW(formula.ComputeStr(QString::fromUtf8(text), {}, {}), FormulaError);
    }
}

// Variables come in by name, change in the statements and are read back afterwards; names ignore
// case; a variable the formula made up is readable too, one it never knew is not.
TEST(Formula, VariablesInAndOut)
{
    FormulaEvaluator formula;
    const QStringList names = {"total", "Nume"};
    const QList<TCalcItem> values = {TCalcItem::Number(10), TCalcItem::Text("Ion")};
    EXPECT_EQ(formula.ComputeStr("$TOTAL := $total + 2.5; $extra := 'x'; $nume + ' ' + $Total", values, names),
              "Ion 12.5");
    EXPECT_EQ(formula.GetVar("total"), TCalcItem::Number(12.5));
    EXPECT_EQ(formula.GetVar("nume"), TCalcItem::Text("Ion"));
    EXPECT_EQ(formula.GetVar("EXTRA"), TCalcItem::Text("x"));
    EXPECT_EQ(formula.GetVar("other"), std::nullopt);
    // Every computation starts from the values it is given.
    EXPECT_EQ(formula.ComputeStr("$total", {TCalcItem::Number(1)}, {"total"}), "1");
}

// A formula nested beyond reason is refused rather than taking the stack down.
TEST(Formula, DeepNestingIsRefused)
{
    FormulaEvaluator formula;
    const QString deep = QString(100000, QLatin1Char('(')) + "1" + QString(100000, QLatin1Char(')'));
    EXPECT_FALSE(formula.Test(deep));
    EXPECT_FALSE(formula.Test(QString(100000, QLatin1Char('-')) + "1"));
    const QString fine = QString(50, QLatin1Char('(')) + "1" + QString(50, QLatin1Char(')'));
    EXPECT_EQ(formula.ComputeStr(fine, {}, {}), "1");
}

// Operators chain without nesting, so a long chain (1+1+...+1, 30,000 terms in 60 KB) is refused
// like deep nesting, with a message; and no text a formula computes may grow past its limit,
// which is checked before the text is made.
TEST(Formula, LongChainsAndHugeTextsAreRefused)
{
    auto chain = [](const char* first, const char* next, int terms) {
        QString out = QString::fromUtf8(first);
        for (int i = 1; i < terms; ++i)
            out += QString::fromUtf8(next);
        return out;
    };
    FormulaEvaluator formula;
    const struct
    {
        QString text;
        const char* message; // nullptr: computes to `value`
        const char* value;
    } cases[] = {
        {chain("1", "+1", 30000), "Formula are prea multi termeni legati unul de altul (cel mult 1000)", nullptr},
        {chain("2", "*1", 30000), "Formula are prea multi termeni legati unul de altul (cel mult 1000)", nullptr},
        {chain("$a := 1", "+1", 1500), "Formula are prea multi termeni legati unul de altul (cel mult 1000)", nullptr},
        {"max(" + chain("1", ",1", 30000) + ")", nullptr, "1"}, // many arguments are no chain
        {chain("1", "+1", 900), nullptr, "900"},
        {"replace(padl('a',65535,'a'),'a',padl('a',65535,'a'))",
         "Textul calculat ar avea 4294836225 caractere, mai mult decat 1000000", nullptr},
        {"$a := padl('x', 65535, 'x'); $a := $a + $a; $a := $a + $a; $a := $a + $a; $a := $a + $a; length($a + $a)",
         "Textul calculat ar avea 1048560 caractere, mai mult decat 1000000", nullptr},
        {"length(replace(padl('a', 1000, 'a'), 'a', 'bb'))", nullptr, "2000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.left(40).toStdString());
        EXPECT_EQ(formula.Test(c.text), !c.message || QString::fromUtf8(c.message).startsWith("Textul"));
        try {
            const QString value = formula.ComputeStr(c.text, {}, {});
            EXPECT_FALSE(c.message) << value.left(40).toStdString();
            if (!c.message) {
                EXPECT_EQ(value, QString::fromUtf8(c.value));
            }
        } catch (const FormulaError& e) {
            EXPECT_EQ(e.Message(), QString::fromUtf8(c.message ? c.message : "(none)"));
        }
    }
}

// upper() and lower() of letters that grow ("ß" is "SS", "İ" is "i" and a combining dot): the
// size is known before the text is made, so an oversized result is refused with its exact length
// instead of being built first, and the longest allowed one is made in one pass (Qt's own mapping
// moves the rest of the text for each such letter: tens of seconds at these sizes).
TEST(Formula, CaseMappingOfGrowingTextIsCheckedBeforeItIsMade)
{
    const QString sharpS(QChar(0x00DF));
    const QString dottedI(QChar(0x0130));
    const QString dotted = QStringLiteral("i") + QChar(0x0307);
    const struct
    {
        const char* formula;
        QString text;
        const char* message; // nullptr: the result is `expected`
        QString expected;
    } cases[] = {
        {"upper($t)", sharpS.repeated(960000), "Textul calculat ar avea 1920000 caractere, mai mult decat 1000000", {}},
        {"lower($t)",
         dottedI.repeated(999999),
         "Textul calculat ar avea 1999998 caractere, mai mult decat 1000000",
         {}},
        {"upper($t)", sharpS.repeated(500000), nullptr, QString(1000000, QLatin1Char('S'))},
        {"lower($t)", dottedI.repeated(500000), nullptr, dotted.repeated(500000)},
        {"length(upper($t))", QString(1000000, QLatin1Char('a')), nullptr, QStringLiteral("1000000")},
    };
    FormulaEvaluator formula;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.formula);
        SCOPED_TRACE(c.text.size());
        try {
            const QString value = formula.ComputeStr(QString::fromUtf8(c.formula), {TCalcItem::Text(c.text)}, {"t"});
            EXPECT_FALSE(c.message);
            EXPECT_EQ(value.size(), c.expected.size());
            EXPECT_TRUE(value == c.expected);
        } catch (const FormulaError& e) {
            EXPECT_EQ(e.Message(), QString::fromUtf8(c.message ? c.message : "(none)"));
        }
    }

    // Mapped character by character, the result is what Qt makes of the whole text: Romanian
    // letters, growing ones, titlecase digraphs and letters outside the BMP.
    const QString mixed = QStringLiteral("Ştefan Ţăranu îşi ȘȚ straße ǅemal ŉ ﬀ ΐ ΣΟΦΟΣ ς ") + dottedI +
                          QString::fromUcs4(U"\U00010428\U00010400 Ab9");
    for (const bool upper : {true, false}) {
        const QString expected = upper ? mixed.toUpper() : mixed.toLower();
        EXPECT_EQ(formula.ComputeStr(upper ? "upper($t)" : "lower($t)", {TCalcItem::Text(mixed)}, {"t"}), expected);
    }
}
