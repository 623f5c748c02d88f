// The report preview window, driven as a user would: keys, wheel, search, sort panel, printing
// into a PDF and the build cancel question, over the real list templates.
#include "app/tfpreviewvcl.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSpinBox>
#include <QToolButton>
#include <QTimer>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include "anaf/maincontext.h"
#include "app/printsetupdialog.h"
#include "app/reportprogress.h"
#include "app/reportview.h"
#include "app/tfmain.h"
#include "common/clock.h"
#include "documents/previewreport.h"
#include "documents/reportfixture.h"
#include "support/keys.h"
#include "support/pump.h"

namespace {

QString RunTool(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(120000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

int PdfPages(const QString& path)
{
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(RunTool(QStringLiteral("pdfinfo"), {path}));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

class Preview : public ::testing::Test
{
protected:
    void SetUp() override
    {
        main.dm = &f.dm;
        window = std::make_unique<TfPreviewVCL>(main);
        window->hooks.modeless = true;
        window->hooks.confirmCancel = [this]() {
            ++questions;
            return answerYes;
        };
    }
    void TearDown() override
    {
        window->hooks = {};
        window.reset();
    }

    // `count` sent invoices in two currencies.
    void AddRows(int count)
    {
        for (int i = 1; i <= count; ++i)
            f.Add({i, 0, QStringLiteral("F%1").arg(i, 4, 10, QLatin1Char('0')), "2024-05-02",
                   i % 4 == 0 ? "EUR" : "RON", QStringLiteral("Partener %1 SRL").arg(i), 0, 100.0 + i, 19});
        f.dm.qFacturi.Refresh();
        // As the list printing orders it.
        f.dm.qFacturi.SetSort({{"moneda", false}, {"numar_f", false}});
    }

    void Open(const QString& name = QStringLiteral("FacturiTransmise.fr3"))
    {
        window->PreviewReport(name, {&f.dm.qFacturi});
        if (window->isVisible()) {
            window->activateWindow();
            Pump(60000, [&]() { return QApplication::activeWindow() == window.get(); });
        }
    }

    void Press(int key, Qt::KeyboardModifiers modifiers = {}, const QString& text = QString())
    {
        // A closed progress window hands the activation back, as a window manager does.
        if (window->isVisible() && QApplication::activeWindow() != window.get()) {
            window->activateWindow();
            Pump(60000, [&]() { return QApplication::activeWindow() == window.get(); });
        }
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : window.get();
        Key(target, key, text, modifiers);
    }

    void Wheel(int delta, Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons = Qt::NoButton)
    {
        const QPointF at(100, 100);
        QWheelEvent event(at, window->frp->viewport()->mapToGlobal(at), QPoint(), QPoint(0, delta), buttons, modifiers,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(window->frp->viewport(), &event);
    }

    ReportFixture f;
    MainContext main;
    std::unique_ptr<TfPreviewVCL> window;
    int questions = 0;
    bool answerYes = false;
};

} // namespace

TEST_F(Preview, MissingOrBrokenTemplateShowsNoDataAndNoWindow)
{
    AddRows(3);
    Open("Nimic.fr3");
    EXPECT_EQ(f.shell.messages, QStringList{"Fara date de afisat!"});
    EXPECT_FALSE(window->isVisible());

    const QByteArray whole = TestHome::ReadFile(f.dm.ReportsFolder + "FacturiTransmise.fr3");
    TestHome::WriteFile(f.dm.ReportsFolder + "Trunchiat.fr3", whole.left(whole.size() / 3));
    Open("Trunchiat.fr3");
    EXPECT_EQ(f.shell.messages, (QStringList{"Fara date de afisat!", "Fara date de afisat!"}));
    EXPECT_FALSE(window->isVisible());
}

// A data root without "Rapoarte" (TIVRA_HOME elsewhere) uses the templates beside the executable;
// one in the data root's "Rapoarte" takes precedence.
TEST_F(Preview, TemplatesBesideTheExecutableServeADataRootWithoutThem)
{
    AddRows(3);
    const QString name = QStringLiteral("Alaturi%1.fr3").arg(QCoreApplication::applicationPid());
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/Rapoarte/");
    QDir().mkpath(beside);
    const QByteArray whole = TestHome::ReadFile(f.dm.ReportsFolder + "FacturiTransmise.fr3");
    TestHome::WriteFile(beside + name, whole);
    struct Remove
    {
        QString path;
        QString folder;
        ~Remove()
        {
            QFile::remove(path);
            QDir().rmdir(folder); // only when nothing else lies there
        }
    } remove{beside + name, beside};
    ASSERT_FALSE(QFileInfo::exists(f.dm.ReportsFolder + name));

    EXPECT_EQ(f.dm.ReportTemplatePath(name), beside + name);
    Open(name);
    EXPECT_TRUE(f.shell.messages.isEmpty()) << f.shell.messages.join('|').toStdString();
    ASSERT_TRUE(window->isVisible());
    EXPECT_EQ(window->pages.TextsOf("Titlu"), QStringList{"Facturi transmise"});
    window->close();

    TestHome::WriteFile(f.dm.ReportsFolder + name, whole.left(whole.size() / 3));
    EXPECT_EQ(f.dm.ReportTemplatePath(name), f.dm.ReportsFolder + name);
    Open(name);
    EXPECT_EQ(f.shell.messages, QStringList{"Fara date de afisat!"});
}

TEST_F(Preview, UnsupportedObjectsAreLeftOutAndLoggedOnce)
{
    f.AddFixtureRows();
    for (int i = 0; i < 2; ++i) {
        window->PreviewReport("Fixture.fr3", {&f.dm.qFacturi});
        EXPECT_EQ(window->pages.PageCount(), 2);
        EXPECT_EQ(window->pages.TextsOf("Numar").size(), 12);
        window->close();
    }
    QStringList logged;
    for (const SqlRow& row : f.dm.db.Select("select tip from log where acces='Raport' order by rowid"))
        logged << row.Value("tip").toString();
    ASSERT_EQ(logged.size(), 2) << logged.join('|').toStdString();
    EXPECT_EQ(logged[0], "Fixture.fr3: obiecte nesuportate, omise: TfrxBarCodeView BarCode1");
    EXPECT_TRUE(logged[1].contains("ScriptText")) << logged[1].toStdString();
    // The build's own errors (the template's variable is gone) are shown once per build.
    EXPECT_EQ(f.shell.messages.size(), 2);
    EXPECT_TRUE(f.shell.messages.front().contains("nume necunoscut: vechi"));
}

TEST_F(Preview, BothListsBuildWithTheirTemplates)
{
    AddRows(80);
    Open();
    ASSERT_TRUE(window->isVisible());
    EXPECT_TRUE(f.shell.messages.isEmpty()) << f.shell.messages.join('|').toStdString();
    const int pages = window->pages.PageCount();
    ASSERT_GE(pages, 3);
    EXPECT_EQ(window->frp->PageCount(), pages);
    EXPECT_EQ(window->pages.TextsOf("Titlu"), QStringList{"Facturi transmise"});
    EXPECT_EQ(window->pages.TextsOf("Pagina").back(), QStringLiteral("Pagina %1 din %1").arg(pages));
    EXPECT_EQ(window->pages.TextsOf("Program").front(),
              QStringLiteral("ZazeraRivizad v%1.%2").arg(window->AppVersionMajor).arg(window->AppVersionMinor));
    EXPECT_EQ(window->pages.TextsOf("TotalMoneda"), (QStringList{"Total EUR: 20 facturi", "Total RON: 60 facturi"}));
    EXPECT_EQ(window->pages.TextsOf("Camp2").front(), "02/05/2024");
    EXPECT_EQ(window->pages.TextsOf("Suma2").front(), "104.00");

    window->close();
    f.dm.qFactPrimite.Refresh();
    window->PreviewReport("FacturiPrimite.fr3", {&f.dm.qFactPrimite});
    EXPECT_EQ(window->pages.TextsOf("Titlu"), QStringList{"Facturi primite"});
    EXPECT_EQ(window->pages.TextsOf("Cap5"), QStringList{"Furnizor"});
}

TEST_F(Preview, KeysAndWheel)
{
    AddRows(80);
    Open();
    ASSERT_TRUE(window->isVisible());
    PreviewView* view = window->frp;

    // The pages come as the build goes on; a page not built yet is built when asked for.
    const struct
    {
        int key;
        Qt::KeyboardModifiers modifiers;
        int page; // 0: the last
    } pages[] = {
        {Qt::Key_PageDown, {}, 2}, {Qt::Key_PageDown, {}, 3}, {Qt::Key_PageUp, {}, 2},
        {Qt::Key_End, {}, 0},      {Qt::Key_Home, {}, 1},
    };
    for (const auto& c : pages) {
        Press(c.key, c.modifiers);
        EXPECT_EQ(view->CurrentPage(), c.page ? c.page : window->pages.PageCount()) << c.key;
    }

    // The arrows: Down scrolls down, Up scrolls up, one step of 20 pixels each.
    const int y = view->ScrollPosition().y();
    Press(Qt::Key_Down);
    EXPECT_EQ(view->ScrollPosition().y(), y + 20);
    Press(Qt::Key_Up);
    EXPECT_EQ(view->ScrollPosition().y(), y);

    Press(Qt::Key_Plus, Qt::KeypadModifier, "+");
    EXPECT_DOUBLE_EQ(view->Zoom(), 1.1);
    Press(Qt::Key_Minus, Qt::KeypadModifier, "-");
    EXPECT_DOUBLE_EQ(view->Zoom(), 1.0);
    for (int i = 0; i < 12; ++i)
        view->ZoomOut();
    EXPECT_DOUBLE_EQ(view->Zoom(), 0.3);
    view->SetZoom(2.0);
    const int x = view->ScrollPosition().x();
    Press(Qt::Key_Left);
    EXPECT_EQ(view->ScrollPosition().x(), x - 20);
    Press(Qt::Key_Right);
    EXPECT_EQ(view->ScrollPosition().x(), x);

    // The wheel, by the whole modifier state.
    const struct
    {
        int delta;
        Qt::KeyboardModifiers modifiers;
        Qt::MouseButtons buttons;
        double zoom;
        int dx;
        int dy;
    } wheels[] = {
        {120, Qt::ControlModifier, Qt::NoButton, 2.1, 0, 0},
        {-120, Qt::ControlModifier, Qt::NoButton, 2.0, 0, 0},
        {120, Qt::ShiftModifier, Qt::NoButton, 2.0, -20, 0},
        {-120, Qt::ShiftModifier, Qt::NoButton, 2.0, 20, 0},
        {-120, Qt::NoModifier, Qt::NoButton, 2.0, 0, 20},
        {120, Qt::NoModifier, Qt::NoButton, 2.0, 0, -20},
        {-120, Qt::ControlModifier | Qt::ShiftModifier, Qt::NoButton, 2.0, 0, 20},
        {-120, Qt::ControlModifier, Qt::LeftButton, 2.0, 0, 20},
    };
    view->ScrollStep(1, 5);
    for (const auto& w : wheels) {
        const QPoint before = view->ScrollPosition();
        const double zoom = view->Zoom();
        Wheel(w.delta, w.modifiers, w.buttons);
        EXPECT_DOUBLE_EQ(view->Zoom(), w.zoom) << w.delta << " " << int(w.modifiers);
        if (view->Zoom() == zoom) {
            EXPECT_EQ(view->ScrollPosition() - before, QPoint(w.dx, w.dy)) << w.delta << " " << int(w.modifiers);
        }
    }

    // Alt+F4 and the keys without a handler leave the window open.
    for (const auto& [key, modifiers] : std::vector<std::pair<int, Qt::KeyboardModifiers>>{
             {Qt::Key_F4, Qt::AltModifier}, {Qt::Key_E, {}}, {Qt::Key_F3, {}}, {Qt::Key_F12, {}}})
        Press(key, modifiers);
    EXPECT_TRUE(window->isVisible());
    Press(Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());
}

// A report shown from its first pages and then built whole behind the view (a print, an export):
// the view takes every page, in the places a view of the whole report gives them.
TEST_F(Preview, TheViewFollowsABuildEndedBehindIt)
{
    AddRows(400);
    ReportEngine rp;
    ASSERT_TRUE(rp.LoadFromFile(f.dm.ReportsFolder + "FacturiTransmise.fr3"));
    BindReportDatasets(rp, {&f.dm.qFacturi});
    PreparedReport stepped = rp.Prepare(nullptr, 2);
    PreparedReport whole = rp.Prepare();
    const int pages = whole.PageCount();
    ASSERT_GT(pages, 5);
    // Shown, but no event is let through: the view does not go on with the build itself.
    PreviewView view;
    view.resize(800, 600);
    view.show();
    view.SetReport(&stepped);
    EXPECT_TRUE(view.Building());
    EXPECT_EQ(view.PageCount(), 2);
    EXPECT_EQ(stepped.PageCount(), pages);
    EXPECT_FALSE(view.Building());
    view.SetCurrentPage(pages - 1);
    EXPECT_EQ(view.PageCount(), pages);
    EXPECT_EQ(view.CurrentPage(), pages - 1);
    PreviewView reference;
    reference.resize(800, 600);
    reference.show();
    reference.SetReport(&whole);
    reference.SetCurrentPage(pages - 1);
    EXPECT_EQ(view.ScrollPosition(), reference.ScrollPosition());
    EXPECT_GT(view.ScrollPosition().y(), 0);
}

TEST_F(Preview, SearchPanel)
{
    AddRows(80);
    Open();
    ASSERT_TRUE(window->isVisible());
    Press(Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(window->panc->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), window->cata);
    EXPECT_TRUE(window->ActionsSuspended());
    // Letters go to the edit; "P" does not print.
    Type(window->cata, "partener 8");
    EXPECT_EQ(window->cata->text(), "partener 8");
    Press(Qt::Key_Return);
    EXPECT_EQ(window->frp->MarkedPage(), 0);
    const QRectF first = window->frp->MarkedRect(); // "Partener 8 SRL"
    EXPECT_TRUE(window->fn->isEnabled());
    // Enter again with the same text finds the next one ("Partener 80 SRL", further down).
    Press(Qt::Key_Return);
    EXPECT_EQ(window->frp->MarkedPage(), 0);
    EXPECT_GT(window->frp->MarkedRect().top(), first.top());
    // A changed text is a new search.
    window->cata->setText("Partener 79 SRL");
    Press(Qt::Key_Return);
    EXPECT_EQ(window->frp->MarkedPage(), window->pages.PageCount() - 1);
    EXPECT_EQ(window->LastSearchText(), "Partener 79 SRL");
    EXPECT_TRUE(f.shell.messages.isEmpty());

    // Esc in the edit hides the panel and the marks.
    Press(Qt::Key_Escape);
    EXPECT_FALSE(window->panc->isVisible());
    EXPECT_EQ(window->frp->MarkedPage(), -1);
    EXPECT_FALSE(window->fn->isEnabled());
    EXPECT_FALSE(window->ActionsSuspended());

    // With the panel open, closing the window only hides the panel; the second Esc closes.
    window->CautaExecute();
    window->frp->setFocus();
    Press(Qt::Key_Escape);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->panc->isVisible());
    Press(Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());
}

TEST_F(Preview, SortPanelOrdersTheList)
{
    AddRows(5);
    Open();
    ASSERT_TRUE(window->isVisible());
    window->SpeedButton1->click();
    ASSERT_TRUE(window->pans->isVisible());
    EXPECT_EQ(window->crt[0]->count(), f.dm.qFacturi.FieldNames().size());
    EXPECT_EQ(window->crt[0]->currentIndex(), -1);

    // A letter typed in a list chooses there and never prints.
    window->crt[0]->setFocus();
    EXPECT_TRUE(window->ActionsSuspended());
    window->crt[0]->setCurrentText("moneda");
    window->crt[2]->setCurrentText("numar_f");
    window->sw[2]->setChecked(true);
    window->ref->click();
    EXPECT_FALSE(window->pans->isVisible());
    ASSERT_EQ(f.dm.qFacturi.Sort().size(), 2u);
    EXPECT_EQ(f.dm.qFacturi.Sort()[0].field, "moneda");
    EXPECT_FALSE(f.dm.qFacturi.Sort()[0].descending);
    EXPECT_EQ(f.dm.qFacturi.Sort()[1].field, "numar_f");
    EXPECT_TRUE(f.dm.qFacturi.Sort()[1].descending);
    EXPECT_EQ(f.dm.qFacturi.Value(0, "numar_f").toString(), "F0004");

    // Nothing chosen: the list's own order again.
    window->SpeedButton1->click();
    for (QComboBox* list : window->crt)
        list->setCurrentIndex(-1);
    window->refClick();
    EXPECT_TRUE(f.dm.qFacturi.Sort().empty());

    // A new preparation empties the choices.
    window->crt[0]->setCurrentIndex(1);
    window->close();
    Open();
    EXPECT_EQ(window->crt[0]->currentIndex(), -1);
}

// The sort panel orders the list for what reads it next; the pages built keep their order, also
// those not shown yet.
TEST_F(Preview, PagesBuiltKeepTheirOrderWhenTheSortPanelReorders)
{
    // The date printed on the pages is the same for both builds.
    Clock::SetNowForTesting(QDateTime(QDate(2024, 6, 3), QTime(10, 0)));
    const auto unpin = qScopeGuard([] { Clock::ResetForTesting(); });
    AddRows(200);
    ReportEngine reference;
    PreparedReport expected;
    {
        ASSERT_TRUE(reference.LoadFromFile(f.dm.ReportsFolder + "FacturiTransmise.fr3"));
        BindReportDatasets(reference, {&f.dm.qFacturi});
        SetReportVariables(reference, window->AppVersionMajor, window->AppVersionMinor);
        ApplyMemoTagFormats(reference);
        DeclareReportFunctions(reference);
        expected = reference.Prepare();
        expected.LayOutAll();
    }
    Open();
    ASSERT_TRUE(window->isVisible());
    const int last = window->pages.PageCount() - 1;
    ASSERT_GT(last, 2);
    window->SpeedButton1->click();
    window->crt[0]->setCurrentText("numar_f");
    window->sw[0]->setChecked(true);
    window->ref->click();
    EXPECT_EQ(f.dm.qFacturi.Value(0, "numar_f").toString(), "F0200");
    for (int p : {last, last - 1, 1})
        EXPECT_EQ(window->pages.PageTexts(p), expected.PageTexts(p)) << p;
}

TEST_F(Preview, PrintsThroughThePainterWithTheSetupChoices)
{
    AddRows(80);
    const QString pdf = f.home.Path("tiparit.pdf");
    window->hooks.configurePrinter = [&](QPrinter& printer) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
    };
    Open();
    ASSERT_TRUE(window->isVisible());
    const int pages = window->pages.PageCount();
    window->frp->SetCurrentPage(2);
    Press(Qt::Key_P);
    ASSERT_TRUE(QFile::exists(pdf));
    EXPECT_EQ(PdfPages(pdf), pages);
    const QString text = RunTool("pdftotext", {"-layout", pdf, "-"});
    EXPECT_TRUE(text.contains("Facturi transmise"));
    EXPECT_TRUE(text.contains(QStringLiteral("Pagina %1 din %1").arg(pages)));
    EXPECT_TRUE(text.contains("Partener 80 SRL"));
    EXPECT_EQ(window->frp->CurrentPage(), 2);    // the page shown stays
    EXPECT_EQ(window->pages.PageCount(), pages); // and the pages are not built twice

    // Set-up: page 2 only, two copies; the action keys do nothing while the dialog is open.
    window->hooks.printSetup = [&](PrintSetupDialog& dialog) {
        EXPECT_TRUE(window->ActionsSuspended());
        EXPECT_TRUE(dialog.CurPageRB->isHidden());
        EXPECT_TRUE(dialog.FileCB->isHidden());
        dialog.PageNumbersRB->setChecked(true);
        dialog.PageNumbersE->setText("2");
        dialog.CopiesE->setValue(2);
        return true;
    };
    Press(Qt::Key_L, Qt::ControlModifier);
    EXPECT_FALSE(window->ActionsSuspended());
    QFile::remove(pdf);
    window->frp->SetCurrentPage(1);
    Press(Qt::Key_T);
    EXPECT_EQ(PdfPages(pdf), 2);
    EXPECT_EQ(RunTool("pdftotext", {"-f", "1", "-l", "1", pdf, "-"}).count("Pagina 2 din"), 1);
    EXPECT_EQ(window->printOptions.copies, 2);
}

TEST_F(Preview, CancellingTheBuildAsksFirst)
{
    AddRows(400);
    int steps = 0;
    window->hooks.progressCreated = [&](ReportProgress& progress) {
        progress.onStep = [&](ReportProgress& p, int) {
            // The user presses the cancel button twice during the build.
            if (++steps == 2 || steps == 4)
                p.CancelB->click();
        };
    };
    answerYes = false;
    Open();
    EXPECT_EQ(questions, 2);
    const int all = window->pages.PageCount();
    EXPECT_FALSE(window->pages.cancelled);
    window->close();

    steps = 0;
    answerYes = true;
    Open();
    EXPECT_EQ(questions, 3);
    EXPECT_TRUE(window->pages.cancelled);
    EXPECT_TRUE(window->isVisible()); // the pages built so far are shown
    const int built = window->pages.PageCount();
    EXPECT_GT(built, 0);
    EXPECT_LT(built, all);
    // Each page counts the pages built, not those the whole list would have made.
    EXPECT_EQ(window->pages.TextsOf("Pagina").last(), QStringLiteral("Pagina %1 din %1").arg(built));
}

// Six SUMs nested in the summary, over 40 invoices: the totals come at once, and the first page,
// where they are worked out, is laid out under the build's window, whose cancel button still asks
// first and, on Yes, ends the report with what that page has so far.
TEST_F(Preview, TheBuildWindowCanStopTheFirstPage)
{
    AddRows(40);
    TestHome::WriteFile(
        f.dm.ReportsFolder + "Imbricat.fr3",
        "<?xml version=\"1.0\"?><TfrxReport Version=\"4.12.2\"><TfrxReportPage Name=\"Page1\" PaperWidth=\"210\" "
        "PaperHeight=\"400\" LeftMargin=\"10\" RightMargin=\"10\" TopMargin=\"10\" BottomMargin=\"10\">"
        "<TfrxMasterData Name=\"MasterData1\" Height=\"10\" Top=\"100\" DataSet=\"dqry\" DataSetName=\"dqry\">"
        "<TfrxMemoView Name=\"Numar\" Left=\"0\" Top=\"0\" Width=\"80\" Height=\"10\" "
        "Text=\"[dqry.&#34;numar_f&#34;]\"/></TfrxMasterData><TfrxReportSummary Name=\"ReportSummary1\" "
        "Height=\"10\" Top=\"300\"><TfrxMemoView Name=\"Total\" Left=\"0\" Top=\"0\" Width=\"300\" Height=\"10\" "
        "Text=\"[SUM(SUM(SUM(SUM(SUM(SUM(&#60;dqry.&#34;vftva19&#34;&#62;))))))]\"/></TfrxReportSummary>"
        "</TfrxReportPage></TfrxReport>");
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes);
        questions = 0;
        answerYes = yes;
        bool pressed = false;
        bool shownWhilePressed = false;
        window->pages = PreparedReport{};
        window->hooks.progressCreated = [&](ReportProgress& progress) {
            progress.onStep = [&](ReportProgress& p, int) {
                // The build is over once the report has its pages: the first one is being laid out.
                if (pressed || window->pages.PageCount() == 0)
                    return;
                pressed = true;
                shownWhilePressed = p.isVisible();
                p.CancelB->click();
            };
        };
        Open("Imbricat.fr3");
        EXPECT_TRUE(pressed);
        EXPECT_TRUE(shownWhilePressed);
        EXPECT_EQ(questions, 1);
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(window->pages.cancelled, yes);
        EXPECT_EQ(window->pages.PageCount(), 1);
        if (yes) {
            EXPECT_LT(window->pages.TextsOf("Numar").size(), 40);
            EXPECT_TRUE(window->pages.TextsOf("Total").isEmpty());
        } else {
            EXPECT_EQ(window->pages.TextsOf("Numar").size(), 40);
            // 40^5 times the sum of 101 ... 140.
            EXPECT_EQ(window->pages.TextsOf("Total"), QStringList{"493568000000"});
        }
        window->close();
    }
}

TEST(ReportProgressQuestion, EnterAnswersNo)
{
    bool seen = false;
    QTimer::singleShot(0, [&]() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        seen = true;
        EXPECT_EQ(box->text(), "Doriti sa intrerupeti operatiunea?");
        EXPECT_EQ(box->windowTitle(), "ATENTIE!");
        EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
        EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
        Key(box, Qt::Key_Return);
    });
    EXPECT_FALSE(ReportProgress::AskCancel(nullptr));
    EXPECT_TRUE(seen);
}
