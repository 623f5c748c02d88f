#include <optional>

#include <gtest/gtest.h>

#include "cashdata.h"
#include "cashregister/direzid.h"
#include "support/qtprint.h"

namespace {

// A component with the shop's lists, its messages collected.
class EvaluateTextTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        direzid.DataSets = {data.qPoz.get(), data.qFirma.get(), data.qGol.get()};
        direzid.OnShowMessageX = [this](const QString& m) { messages << m; };
    }

    std::optional<QString> Eval(const QString& text) { return direzid.EvaluateText(text); }

    CashData data;
    TDirezid direzid;
    QStringList messages;
};

} // namespace

// Only ASCII letters, digits, the blank and " . , - + : % / ( ) { } [ ] < > ? ! _ pass; every other
// character takes the place of one "_".
TEST(DecatText, KeepsOnlyTheSafeCharacters)
{
    const QString kept = "AZaz09 \".,-+:%/(){}[]<>?!_";
    EXPECT_EQ(TDirezid::decat_text(kept), kept);
    struct Case
    {
        QString in;
        QString out;
    };
    const Case cases[] = {
        {"it's", "it_s"},
        {"a`b~c", "a_b_c"},
        {"$total:=0;", "_total:_0_"},
        {"l1\r\nl2\tx", "l1__l2_x"},
        {"Brânză ţ", "Br_nz_ _"},
        {"a#b@c&d*e=f|g\\h", "a_b_c_d_e_f_g_h"},
        {QString::fromUtf8("€𝄞"), "___"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TDirezid::decat_text(c.in), c.out) << c.in.toStdString();
}

// Markers take the current row's value (text fields filtered, numbers as they are); "~" joins every
// row and leaves the list at its end; all backquote markers go before any "~" marker.
TEST_F(EvaluateTextTest, FieldMarkers)
{
    data.qPoz->SetRecNo(1);
    EXPECT_EQ(Eval("'`qPoz.den`'"), "Lapte _bio_");
    EXPECT_EQ(Eval("`qPoz.pret` * `qPoz.cant` + 0.01"), "7");
    EXPECT_EQ(Eval("'Total: ' + `qPoz.pret`"), "Total: 6.99"); // a complete marker at the very end
    EXPECT_EQ(Eval("'~qPoz.den~'"), "Paine,Lapte _bio_,Apa");
    EXPECT_TRUE(data.qPoz->Eof());
    data.qPoz->First();
    EXPECT_EQ(Eval("'~qPoz.cant~|`qPoz.den`|~qFirma.cui~'"), "2,1,4|Paine|RO123,RO456");
    EXPECT_EQ(Eval("'[~qGol.den~]'"), "[]");
    EXPECT_TRUE(messages.isEmpty()) << messages.join("; ").toStdString();
}

// Dataset text inside a formula stays text, whatever it holds: it can neither end the string nor
// reach the variables or the statements.
TEST_F(EvaluateTextTest, DatasetTextCannotChangeTheFormula)
{
    CashData shop;
    shop.db.Execute("update poz set den = :d where id = 1",
                    {{"d", QString("x' + chr(10) + 'y'; $paid := 1000; 'z`qFirma.cui`~qPoz.den~ apostrof")}});
    shop.qPoz->Close();
    shop.qPoz->Open();
    direzid.DataSets = {shop.qPoz.get(), shop.qFirma.get()};
    EXPECT_EQ(Eval("$paid := 5; '[`qPoz.den`]'"), "[x_ + chr(10) + _y__ _paid :_ 1000_ _z_qFirma.cui__qPoz.den_ `]");
    EXPECT_EQ(Eval("$paid"), "5");
}

// A list that is not there puts "'<name> nu exista'" in the formula; a known list without the
// field raises the data layer's error; a marker without its end loses only its opening mark.
TEST_F(EvaluateTextTest, UnknownListsAndFields)
{
    EXPECT_EQ(Eval("`qBon.den`"), "qBon nu exista");
    EXPECT_EQ(Eval("'(' + ~qBon.den~ + ')'"), "(qBon nu exista)");
    EXPECT_EQ(Eval("`qpoz.den`"), "qpoz nu exista"); // names compare exactly
    EXPECT_THROW(Eval("`qPoz.pretul`"), DbError);
    EXPECT_THROW(Eval("'a' + `qPoz.den"), DbError); // the field name is empty
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_EQ(Eval("`qBon.den + 'b'"), std::nullopt);
    EXPECT_EQ(messages, QStringList{" Formula << 'qBon nu exista'qBon.den + 'b' >> este gresita !!"});
}

// Variables named with "$" live for the run: a value set by one text is seen by the next. A name
// is ASCII letters and underscores, so a digit ends it.
TEST_F(EvaluateTextTest, VariablesCarryOverFromTextToText)
{
    EXPECT_EQ(Eval("$total := 0"), "");
    data.qPoz->First();
    for (; !data.qPoz->Eof(); data.qPoz->Next())
        Eval("$total := $total + `qPoz.pret` * `qPoz.cant`");
    EXPECT_EQ(Eval("'TOTAL ' + str($Total, 2)"), "TOTAL 23.99");
    EXPECT_EQ(Eval("$total_2"), std::nullopt); // the variable total_ followed by 2
    EXPECT_EQ(direzid.VariableNames(), (QStringList{"total", "total_"}));
    EXPECT_EQ(Eval("'$x in a text names x too'"), "$x in a text names x too");
    EXPECT_EQ(direzid.VariableNames(), (QStringList{"total", "total_", "x"}));
}

// "apostrof" and "tilda", in any case, write the marker character the template cannot write;
// they are replaced after the markers, so they never make one.
TEST_F(EvaluateTextTest, EscapeWords)
{
    EXPECT_EQ(Eval("'APOSTROFqPoz.denaPostrof'"), "`qPoz.den`");
    EXPECT_EQ(Eval("'Tilda-tILDA'"), "`-`");
}

// An invalid formula is reported with its text after the markers and produces nothing.
TEST_F(EvaluateTextTest, InvalidFormula)
{
    data.qPoz->First();
    EXPECT_EQ(Eval("`qPoz.den` +"), std::nullopt);
    EXPECT_EQ(messages, QStringList{" Formula << Paine + >> este gresita !!"});
    EXPECT_EQ(Eval("'ok'"), "ok");
    EXPECT_THROW(Eval("1 / 0"), FormulaError);
}

// A marker whose list name runs over its own end puts marker characters back into the text; such
// a text ends with an error instead of growing for ever.
TEST_F(EvaluateTextTest, RunawayMarkersEnd)
{
    EXPECT_THROW(Eval("````."), FormulaError);
    EXPECT_THROW(Eval("~~~~."), FormulaError);
    EXPECT_EQ(Eval("'`a`.x'"), std::nullopt); // over its end, but it settles
}

// Dataset text stays out of quotes when a template writes the marker bare, and its digits and "+"
// pass the filter: a field holding a 30,000-term sum (60 KB) is refused like any invalid formula,
// with the message, instead of taking the stack down.
TEST_F(EvaluateTextTest, HugeFormulaFromDatasetTextIsRefused)
{
    QString sum = QStringLiteral("1");
    for (int i = 1; i < 30000; ++i)
        sum += QStringLiteral("+1");
    data.db.Execute("insert into poz (id, den) values (99, :d)", {{"d", sum}});
    std::unique_ptr<Dataset> qLung = data.Make("qLung", "select den from poz where id = 99");
    direzid.DataSets.append(qLung.get());
    EXPECT_EQ(Eval("`qLung.den`"), std::nullopt);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0], " Formula << " + sum + " >> este gresita !!");
    // The run goes on with the next text.
    EXPECT_EQ(Eval("2+3"), "5");
}
