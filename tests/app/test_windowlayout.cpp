// The main window as an accountant reads it: the lists show the largest values whole (totals of
// 9,999,999,999.99 and their negatives) at the default size and at scale 2, a longer value ends in
// "…" with its whole text in the tooltip, the window lies inside the screen with everything
// reachable and the copy buttons in their own strip, the journal's columns are fitted, the
// e-Transport sheets and the confirmation panel are drawn whole, two numbers of different series
// never look alike, a first start says where to begin, the status bar's sign shows why sending
// stopped and where to act,
// the login window shows its message whole, the alert gathers one scan's errors and gives way to
// the next message, and Qt's own dialogs speak the user's language. ctest runs it on a 1600x1000
// screen, and again at scale factor 2.
#include <functional>

#include <QApplication>
#include <QGroupBox>
#include <QImage>
#include <QMouseEvent>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolTip>
#include <QTranslator>

#include <gtest/gtest.h>

#include "app/desktopalert.h"
#include "app/grid.h"
#include "app/elidedlabel.h"
#include "app/invoicelist.h"
#include "app/settingstab.h"
#include "app/tfcifuri.h"
#include "app/tflog.h"
#include "app/tfmain.h"
#include "app/tfwb.h"
#include "app/transporttab.h"
#include "app/translations.h"
#include "app/windowplace.h"
#include "anaf/tokenaccess.h"
#include "efactura/importsent.h"
#include "efactura/intake.h"
#include "efactura/sync.h"
#include "storage/companies.h"
#include "storage/log.h"
#include "storage/tdm.h"
#include "support/envvar.h"
#include "support/mainwindow.h"
#include "support/pump.h"

namespace {
const QString kLongName = QStringLiteral("Societatea Comerciala Transporturi Internationale si Expeditii Marfa SRL");
// Two hundred characters, diacritics included.
const QString kLongestName =
    QStringLiteral("Societatea Cooperativ\u0103 de Produc\u021bie, Achizi\u021bii \u0219i Desfacere a M\u0103rfurilor "
                   "\u201e\u0218tefan cel Mare \u0219i Sf\u00e2nt\u201d din Bra\u0219ov, Sucursala Transporturi "
                   "Interna\u021bionale \u0219i Expedi\u021bii de M\u0103rfuri Generale SRL")
        .leftJustified(200, QLatin1Char('.'));
// The largest total a user has, and its negative.
constexpr double kLargestTotal = 9999999999.99;

// Starts the main window over a data root that `seed` fills (nothing: a first start).
struct RunningWindow : MainWindowEnv
{
    explicit RunningWindow(const std::function<void(Tdm&)>& seed = {})
    {
        Build();
        if (seed)
            seed(*dm);
        Open();
        main->show();
    }
};

class WindowTest : public ::testing::Test, public MainWindowEnv
{
protected:
    void SetUp() override
    {
        Build();
        Seed();
        Open();
        main->show();
        ASSERT_TRUE(Started());
    }
    void TearDown() override { Close(); }

    // A few hundred invoices as users have them: 13-digit tax codes, 10-digit indexes, totals of
    // 9,999,999,999.99 (credit notes negative), times of day; two names far longer than any column.
    void Seed()
    {
        for (int i = 1; i <= 300; ++i) {
            const bool longName = i == 2;
            dm->db.Execute(
                "insert into facturi (id,tip,cif,cifcl,data_f,numar_f,partener,status,idincarcare,id_anaf,adaugat,"
                "incarcat,sters,total0) values (:id,:tip,1234567890123,9876543210987,'2026-12-31',:n,:p,:s,"
                "'5012345623','3401234567','2026-12-31 23:59:59','2026-12-31 18:45:12',0,:t)",
                {{"id", i},
                 {"tip", i % 3 == 0 ? 1 : 0},
                 {"n", QStringLiteral("FCT-2026-%1").arg(i, 4, 10, QLatin1Char('0'))},
                 {"p", longName ? kLongName : (i == 5 ? kLongestName : QStringLiteral("Popescu & Fiii, SRL"))},
                 {"s", 1 + i % 7},
                 {"t", i % 2 ? kLargestTotal : -kLargestTotal}});
        }
        for (int tip = 0; tip < 4; ++tip)
            dm->db.Execute("insert into avize (tip,cif,data_a,numar_a,idincarcare,uit,adaugat,incarcat,sters,status,"
                           "versiune) values (:tip,1234567890123,'2026-12-31','AVZ-2026-0001','5001000101',"
                           "'7H2K9P4M3R1T6W8Z','2026-12-31 08:00:00','2026-12-31 08:01:00',0,3,'v2')",
                           {{"tip", tip}});
        dm->qFacturi.Refresh();
        dm->qFactPrimite.Refresh();
        for (Dataset* list : {&dm->qAvize, &dm->qAvizeCorectii, &dm->qAvizeStergeri, &dm->qAvizeMod})
            if (list->IsOpen())
                list->Refresh();
    }

    // Whether the screen is wide enough for every column of both lists to show its typical value whole
    // (`wanted`: its longer values too, long document numbers).
    bool ScreenHoldsTheLists(bool wanted = false) const
    {
        const int around = main->width() - main->transmise->Grid()->width();
        const int lists = wanted ? std::max(main->transmise->WantedWidth(), main->primite->WantedWidth())
                                 : std::max(main->transmise->NeededWidth(), main->primite->NeededWidth());
        return main->screen()->availableGeometry().width() >= std::max(int(TfMain::kDesignWidth), around + lists);
    }

    // Shows `page` of `tabs` (and its parents) and lets the layout settle.
    void ShowPage(QTabWidget* tabs, QWidget* page)
    {
        main->pc->setCurrentWidget(tabs == main->tipEfact ? main->eFactura : main->eTransport);
        tabs->setCurrentWidget(page);
        Pump(100);
    }
};

// Every title and every value of `grid` fits its column, except the values `exceptValues` (the names
// that are meant not to fit); with `fitsTheGrid`, the columns also fit the grid without scrolling.
void ExpectEverythingWhole(QTableView* grid, const QString& name, const QStringList& exceptValues = {},
                           bool fitsTheGrid = true)
{
    const auto* model = qobject_cast<const GridModel*>(grid->model());
    ASSERT_TRUE(model) << name.toStdString();
    const QFontMetrics cells(grid->font());
    const QFontMetrics titles(grid->horizontalHeader()->font());
    ASSERT_GT(model->rowCount(), 0) << name.toStdString();
    for (int c = 0; c < model->columnCount(); ++c) {
        if (grid->isColumnHidden(c))
            continue;
        const QString title = model->headerData(c, Qt::Horizontal).toString();
        const int width = grid->columnWidth(c);
        EXPECT_LE(titles.horizontalAdvance(title) + 8, width) << name.toStdString() << " title " << title.toStdString();
        for (int r = 0; r < model->rowCount(); ++r) {
            const QString text = model->index(r, c).data().toString();
            if (exceptValues.contains(text))
                continue;
            ASSERT_LE(cells.horizontalAdvance(text) + 6, width - 1)
                << name.toStdString() << " " << title.toStdString() << " row " << r << ": " << text.toStdString();
        }
    }
    if (!fitsTheGrid)
        return;
    int sum = 0;
    for (int c = 0; c < model->columnCount(); ++c)
        sum += grid->isColumnHidden(c) ? 0 : grid->columnWidth(c);
    EXPECT_EQ(grid->horizontalScrollBar()->maximum(), 0)
        << name.toStdString() << " scrolls sideways: columns " << sum << " in " << grid->viewport()->width() << " w "
        << grid->width() << " frame " << grid->frameWidth() << " vh " << grid->verticalHeader()->width() << " vs "
        << grid->verticalScrollBar()->isVisible() << "/" << grid->verticalScrollBar()->width() << " avail "
        << ListAvailableWidth(grid);
}
} // namespace

TEST_F(WindowTest, EveryListShowsItsValuesWholeAtTheDefaultSize)
{
    if (!ScreenHoldsTheLists())
        GTEST_SKIP() << "this screen is narrower than the lists need (the scale-factor run)";
    ShowPage(main->tipEfact, main->transmise);
    ExpectEverythingWhole(main->transmise->Grid(), "sent", {kLongName, kLongestName});
    // The copy buttons over the lists show their captions whole.
    for (QPushButton* button : {main->Button12, main->Button13})
        EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
    ShowPage(main->tipEfact, main->primite);
    ExpectEverythingWhole(main->primite->Grid(), "received");

    const std::pair<QWidget*, QTableView*> sheets[] = {{main->Notificari, main->dbgEtrans},
                                                       {main->Corectii, main->dbgEtransC},
                                                       {main->Stergeri, main->dbgEtransS},
                                                       {main->ModVehicul, main->dbgEtransM}};
    for (const auto& [sheet, grid] : sheets) {
        ShowPage(main->eTransportPC, sheet);
        ExpectEverythingWhole(grid, grid->objectName());
    }
}

// Invoice and transport document numbers as users have them, a place and a year before the serial:
// one of 30 characters shows whole at the default size; in a narrower window, or a longer one, the
// cut falls before the serial digits, which stay whole, and the cell's tooltip holds the number.
TEST_F(WindowTest, DocumentNumbersShowWholeOrKeepTheirSerialDigits)
{
    const QString number30 = QStringLiteral("FACT-ȘTEFĂNEȘTI-2026-000000012");
    const QString number48 = QStringLiteral("FACT-ȘTEFĂNEȘTI-SUCURSALA-BRAȘOV-2026-000000013");
    const QString aviz = QStringLiteral("AVIZ-ȘĂRĂȚEL-ÎNSOȚIRE-2026-000000014");
    ASSERT_EQ(number30.size(), 30);
    dm->db.Execute("update facturi set numar_f=:n where id=1", {{"n", number30}});
    dm->db.Execute("update facturi set numar_f=:n where id=4", {{"n", number48}});
    dm->db.Execute("update avize set numar_a=:n", {{"n", aviz}});
    dm->qFacturi.Refresh();
    for (Dataset* list : {&dm->qAvize, &dm->qAvizeCorectii})
        if (list->IsOpen())
            list->Refresh();

    QTableView* grid = main->transmise->Grid();
    const int column = main->transmise->ListGrid()->ColumnOf("numar_f");
    const QFontMetrics metrics(grid->font());
    const auto shown = [&](QTableView* view, int col, const QString& value) {
        return StatusRowDelegate::ShownText(QFontMetrics(view->font()), value, view->columnWidth(col), true);
    };
    const auto keepsSerial = [](const QString& text, const QString& serial) {
        return text.endsWith(serial) && text.contains(QChar(0x2026));
    };
    // As wide as the lists want: the 30-character numbers whole; at the default size (inside the
    // screen) whole when the screen allows it, else cut before their serial.
    main->resize(main->DefaultWidth(), main->height());
    ShowPage(main->tipEfact, main->transmise);
    // (A window system may keep a window inside a smaller screen.)
    if (main->width() >= main->DefaultWidth()) {
        EXPECT_EQ(shown(grid, column, number30), number30) << grid->columnWidth(column);
        ShowPage(main->eTransportPC, main->Notificari);
        const auto* model = qobject_cast<const GridModel*>(main->dbgEtrans->model());
        ASSERT_TRUE(model);
        EXPECT_EQ(shown(main->dbgEtrans, model->ColumnOf("numar_a"), aviz), aviz);
    }
    main->PlaceOnScreen(QSize(main->DefaultWidth(), main->height()));
    ShowPage(main->tipEfact, main->transmise);
    const QString atDefault = shown(grid, column, number30);
    // (A list that scrolls sideways shows it whole too.)
    if (ScreenHoldsTheLists(true) || grid->horizontalScrollBar()->maximum() > 0)
        EXPECT_EQ(atDefault, number30);
    else
        EXPECT_TRUE(keepsSerial(atDefault, QStringLiteral("000000012"))) << atDefault.toStdString();
    // The column holds the longest number the list has, whatever the window's width.
    EXPECT_EQ(shown(grid, column, number48), number48) << grid->columnWidth(column);
    main->resize(TfMain::kDesignWidth, main->height());
    Pump(200);
    EXPECT_EQ(shown(grid, column, number30), number30);
    EXPECT_EQ(shown(grid, column, number48), number48);

    // A cell narrower than its number (the user drags the column) cuts before the serial digits and
    // its tooltip holds the number; a cell too narrow even for the serial keeps its end.
    const QString cut = StatusRowDelegate::ShownText(metrics, number48, metrics.horizontalAdvance(number48) / 2, true);
    EXPECT_TRUE(keepsSerial(cut, QStringLiteral("000000013"))) << cut.toStdString();
    const QString tiny = StatusRowDelegate::ShownText(metrics, number30, metrics.horizontalAdvance("0000") + 6, true);
    EXPECT_TRUE(tiny.startsWith(QChar(0x2026)) && tiny.endsWith(QStringLiteral("12"))) << tiny.toStdString();
    bool found = false;
    for (int r = 0; r < grid->model()->rowCount(); ++r) {
        const QModelIndex index = grid->model()->index(r, column);
        if (index.data().toString() != number48)
            continue;
        found = true;
        auto* delegate = qobject_cast<StatusRowDelegate*>(grid->itemDelegate());
        ASSERT_TRUE(delegate);
        QStyleOptionViewItem option;
        option.font = grid->font();
        option.rect = QRect(0, 0, grid->columnWidth(column), DataGrid::kRowHeight);
        EXPECT_EQ(delegate->CellToolTip(option, index), QString()) << "shown whole";
        option.rect.setWidth(metrics.horizontalAdvance(number48) / 2);
        EXPECT_EQ(delegate->CellToolTip(option, index), number48);
    }
    EXPECT_TRUE(found);
    // Dragged narrower, the column goes back to its widest number.
    grid->setColumnWidth(column, grid->columnWidth(column) / 2);
    EXPECT_TRUE(Pump(5000, [&] { return shown(grid, column, number48) == number48; })) << grid->columnWidth(column);
}

// Two series ending in one serial, as a company that numbers per branch has them: at every width
// of the window, from its design width to wider than the lists want, the two numbers never look
// alike. A list that cannot give its numbers half of what they want scrolls sideways and shows
// them whole (at scale 2 it always does).
TEST_F(WindowTest, TwoSeriesEndingInOneSerialNeverLookAlike)
{
    const QString branch = QStringLiteral("FACT-ȘTEFĂNEȘTI-000000012");
    const QString series = QStringLiteral("FACT-2026-SERIE-LUNG-000000012");
    dm->db.Execute("update facturi set numar_f=:n where id=1", {{"n", branch}});
    dm->db.Execute("update facturi set numar_f=:n where id=4", {{"n", series}});
    dm->qFacturi.Refresh();
    ShowPage(main->tipEfact, main->transmise);
    QTableView* grid = main->transmise->Grid();
    const int column = main->transmise->ListGrid()->ColumnOf("numar_f");
    const auto shown = [&](const QString& number) {
        return StatusRowDelegate::ShownText(QFontMetrics(grid->font()), number, grid->columnWidth(column), true);
    };
    for (int width = TfMain::kDesignWidth; width <= main->DefaultWidth() + 40; width += 20) {
        main->resize(width, main->height());
        Pump(50);
        SCOPED_TRACE(testing::Message() << "window " << main->width() << ", column " << grid->columnWidth(column));
        EXPECT_NE(shown(branch), shown(series)) << shown(branch).toStdString();
        if (grid->horizontalScrollBar()->maximum() > 0) {
            EXPECT_EQ(shown(branch), branch);
            EXPECT_EQ(shown(series), series);
        }
    }
    // Where the window opens on this screen.
    main->PlaceOnScreen(QSize(main->DefaultWidth(), main->height()));
    Pump(100);
    EXPECT_NE(shown(branch), shown(series)) << shown(branch).toStdString();
    if (grid->horizontalScrollBar()->maximum() > 0) {
        EXPECT_EQ(shown(series), series);
    }
}

// At this run's scale (1, and 2 in the scale-factor run) the settings fit the window's width,
// "Salveaza" in view without scrolling sideways (the lists' wider command rows do not widen them),
// and the companies window shows its titles whole.
TEST_F(WindowTest, SettingsAndCompaniesAreDrawnWhole)
{
    main->pc->setCurrentWidget(main->Configurari);
    Pump(200);
    auto* scroll = main->findChild<QScrollArea*>("frameScroll");
    ASSERT_TRUE(scroll);
    EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0);
    QPushButton* save = main->settings->salveaza;
    ASSERT_TRUE(save);
    EXPECT_TRUE(main->rect().contains(QRect(save->mapTo(main.get(), QPoint(0, 0)), save->size())));
    main->pc->setCurrentWidget(main->eFactura);
    Pump(100);

    main->fCifuri->show();
    Pump(200);
    DataGrid* grid = main->fCifuri->Grid();
    const QHeaderView* header = grid->horizontalHeader();
    const int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    for (int c = 0; c < grid->model()->columnCount(); ++c) {
        const QString title = grid->model()->headerData(c, Qt::Horizontal).toString();
        EXPECT_LE(header->fontMetrics().horizontalAdvance(title) + 2 * margin, grid->columnWidth(c))
            << title.toStdString();
    }
    main->fCifuri->hide();
}

// Numbers of 30 characters as users have them and variants of one of them that differ from it at
// every position, by a wide letter and by a diacritic; numbers of 30 wide letters; and numbers equal
// but for letter case or for one diacritic.
QStringList GeneratedNumbers()
{
    const QString base = QStringLiteral("FACT-ȘTEFĂNEȘTI-2026-000000012");
    QStringList numbers = {base,
                           QStringLiteral("FACT-ȘTEFĂNESCU-2026-000000012"),
                           QStringLiteral("FACT-ȘTEFĂNESCU-2025-000000012"),
                           QStringLiteral("fact-ștefănești-2026-000000012"),
                           QStringLiteral("Fact-Ștefănești-2026-000000012"),
                           QStringLiteral("FACT-STEFĂNEȘTI-2026-000000012"),
                           QStringLiteral("FACT-ȘTEFANEȘTI-2026-000000012"),
                           QString(30, QLatin1Char('W')),
                           QString(30, QLatin1Char('M')),
                           QString(29, QLatin1Char('W')) + QLatin1Char('M'),
                           QLatin1Char('M') + QString(29, QLatin1Char('W')),
                           QString(15, QLatin1Char('W')) + QLatin1Char('M') + QString(14, QLatin1Char('W'))};
    for (qsizetype i = 0; i < base.size(); ++i) {
        QString wide = base;
        wide[i] = base[i] == QLatin1Char('W') ? QLatin1Char('M') : QLatin1Char('W');
        QString accent = base;
        accent[i] = base[i] == QChar(u'Ă') ? QChar(u'Â') : QChar(u'Ă');
        numbers << wide << accent;
    }
    numbers.removeDuplicates();
    return numbers;
}

// The cells of `column` as the grid paints them, row by row, with no row selected.
std::vector<QImage> PaintedCells(QTableView* grid, int column)
{
    grid->selectionModel()->clearSelection();
    std::vector<QImage> cells;
    for (int r = 0; r < grid->model()->rowCount(); ++r) {
        const QModelIndex index = grid->model()->index(r, column);
        grid->scrollTo(index);
        cells.push_back(grid->viewport()->grab(grid->visualRect(index)).toImage());
    }
    return cells;
}

// Every two different numbers of `grid` painted differently, at the grid's device pixel ratio.
void ExpectNoTwoPaintedAlike(QTableView* grid, int column, const std::string& where)
{
    const auto* model = qobject_cast<const GridModel*>(grid->model());
    ASSERT_TRUE(model);
    ASSERT_TRUE(Pump(10000, [&] { return model->NumbersMeasured(); })) << where;
    Pump(50); // the columns fitted to what was measured
    const std::vector<QImage> cells = PaintedCells(grid, column);
    QHash<QByteArray, int> seen;
    for (int r = 0; r < int(cells.size()); ++r) {
        const QImage& cell = cells[size_t(r)];
        ASSERT_EQ(cell.devicePixelRatio(), grid->devicePixelRatioF()) << where;
        const QString number = model->index(r, column).data().toString();
        const QByteArray pixels(reinterpret_cast<const char*>(cell.constBits()), cell.sizeInBytes());
        const auto same = seen.constFind(pixels);
        if (same != seen.constEnd()) {
            const QString other = model->index(*same, column).data().toString();
            EXPECT_EQ(number, other) << where << ": painted alike, column " << grid->columnWidth(column);
        }
        seen.insert(pixels, r);
        // Shown whole, so nothing to look up in a tooltip.
        EXPECT_EQ(StatusRowDelegate::ShownText(QFontMetrics(grid->font()), number, grid->columnWidth(column), true),
                  number)
            << where;
    }
}

// A table of numbers that differ at every position, drawn at this run's scale (1, and 2 in the
// scale-factor run) and at several window widths: no two are painted alike in the sent list nor in
// a declaration list; compared as the painted pixels of their cells.
TEST_F(WindowTest, NoTwoDocumentNumbersArePaintedAlike)
{
    const QStringList numbers = GeneratedNumbers();
    ASSERT_GT(numbers.size(), 60);
    dm->db.Execute("delete from facturi");
    dm->db.Execute("delete from avize");
    for (int i = 0; i < numbers.size(); ++i) {
        ASSERT_EQ(numbers[i].size(), 30) << numbers[i].toStdString();
        dm->db.Execute("insert into facturi (id,tip,cif,cifcl,data_f,numar_f,partener,status,adaugat,sters) values "
                       "(:id,0,1234567890123,9876543210987,'2026-12-31',:n,'Popescu SRL',3,'2026-12-31 10:00:00',0)",
                       {{"id", i + 1}, {"n", numbers[i]}});
        if (i % 3 == 0)
            dm->db.Execute("insert into avize (tip,cif,data_a,numar_a,idincarcare,uit,adaugat,incarcat,sters,status,"
                           "versiune) values (0,1234567890123,'2026-12-31',:n,'5001000101','7H2K9P4M3R1T6W8Z',"
                           "'2026-12-31 08:00:00','2026-12-31 08:01:00',0,3,'v2')",
                           {{"n", numbers[i]}});
    }
    dm->qFacturi.Refresh();
    if (dm->qAvize.IsOpen())
        dm->qAvize.Refresh();
    ASSERT_EQ(dm->qFacturi.RecordCount(), numbers.size());

    const int wanted = main->DefaultWidth();
    for (const int width : {600, int(TfMain::kDesignWidth), wanted, wanted + 300}) {
        main->resize(width, main->height());
        ShowPage(main->tipEfact, main->transmise);
        const std::string where = "sent list, window " + std::to_string(main->width());
        ExpectNoTwoPaintedAlike(main->transmise->Grid(), main->transmise->ListGrid()->ColumnOf("numar_f"), where);
        ShowPage(main->eTransportPC, main->Notificari);
        const auto* model = qobject_cast<const GridModel*>(main->dbgEtrans->model());
        ASSERT_TRUE(model);
        ExpectNoTwoPaintedAlike(main->dbgEtrans, model->ColumnOf("numar_a"),
                                "declarations, window " + std::to_string(main->width()));
    }
}

TEST_F(WindowTest, ALongNameEndsInAnEllipsisAndShowsWholeInItsTooltip)
{
    ShowPage(main->tipEfact, main->transmise);
    QTableView* grid = main->transmise->Grid();
    const int column = main->transmise->ListGrid()->ColumnOf("partener");
    const QFontMetrics metrics(grid->font());
    EXPECT_EQ(StatusRowDelegate::ShownText(metrics, "12\n34", 200), "12 34") << "one line per row";

    // A real tooltip event over a cell: the whole text when the cell shows it cut, else nothing.
    auto tipAt = [&](int row, int col) {
        QToolTip::hideText();
        Pump(2000, [] { return !QToolTip::isVisible(); });
        grid->scrollTo(grid->model()->index(row, col));
        Pump(50);
        const QPoint at = grid->visualRect(grid->model()->index(row, col)).center();
        QHelpEvent event(QEvent::ToolTip, at, grid->viewport()->mapToGlobal(at));
        QApplication::sendEvent(grid->viewport(), &event);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    ASSERT_EQ(kLongestName.size(), 200);
    for (const QString& name : {kLongName, kLongestName}) {
        SCOPED_TRACE(name.size());
        int row = -1;
        for (int r = 0; r < grid->model()->rowCount() && row < 0; ++r)
            if (grid->model()->index(r, column).data().toString() == name)
                row = r;
        ASSERT_GE(row, 0);
        const QString shown = StatusRowDelegate::ShownText(metrics, name, grid->columnWidth(column));
        EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
        EXPECT_LE(metrics.horizontalAdvance(shown), grid->columnWidth(column) - 6);
        EXPECT_EQ(tipAt(row, column), name);
        EXPECT_EQ(tipAt(row, main->transmise->ListGrid()->ColumnOf("idincarcare")), QString());
    }
    QToolTip::hideText();
}

// At any scale the lists may scroll sideways, but no value is cut: the totals at the column's limit
// (9,999,999,999.99 and its negative), the 13-digit tax codes and the 10-digit indexes are drawn
// whole, in the font in use and in a larger one.
TEST_F(WindowTest, TheLargestValuesAreDrawnWholeAtEveryScaleAndFont)
{
    const QFont font = main->font();
    for (const int grow : {0, 3}) {
        SCOPED_TRACE(grow);
        QFont larger = font;
        larger.setPointSize(font.pointSize() + grow);
        main->setFont(larger);
        for (InvoiceListPanel* list : {main->transmise, main->primite}) {
            ShowPage(main->tipEfact, list);
            QTableView* grid = list->Grid();
            const int total = list->ListGrid()->ColumnOf("total");
            const QFontMetrics metrics(grid->font());
            QStringList totals;
            for (int r = 0; r < grid->model()->rowCount(); ++r)
                totals << grid->model()->index(r, total).data().toString();
            ASSERT_TRUE(totals.contains(QStringLiteral("9999999999.99")));
            ASSERT_TRUE(totals.contains(QStringLiteral("-9999999999.99")));
            for (const QString& value : {QStringLiteral("-9999999999.99"), QStringLiteral("9999999999.99")})
                EXPECT_EQ(StatusRowDelegate::ShownText(metrics, value, grid->columnWidth(total)), value)
                    << list->objectName().toStdString();
            ExpectEverythingWhole(grid, list->objectName(), {kLongName, kLongestName}, false);
        }
    }
    main->setFont(font);
}

TEST_F(WindowTest, TheWindowLiesInsideTheScreenAndEveryCommandIsReachable)
{
    // The program's own icon, not the style's generic one.
    const QImage icon = main->windowIcon().pixmap(32, 32).toImage();
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.pixelColor(icon.width() / 2, 2), QColor(0x1f, 0x4e, 0x8c));
    EXPECT_EQ(main->windowIcon().availableSizes().size(), 6);

    const QRect available = main->screen()->availableGeometry();
    EXPECT_TRUE(available.contains(main->frameGeometry()))
        << "window at " << main->frameGeometry().x() << "," << main->frameGeometry().y() << " size "
        << main->frameGeometry().width() << "x" << main->frameGeometry().height();
    // The top bar stays in view; the tabs scroll when the window is smaller than they are.
    for (QPushButton* button : {main->inchide, main->Button45})
        EXPECT_TRUE(main->rect().contains(QRect(button->mapTo(main.get(), QPoint(0, 0)), button->size())))
            << button->text().toStdString();
    auto* scroll = main->findChild<QScrollArea*>("frameScroll");
    ASSERT_TRUE(scroll);
    for (QWidget* tab : {main->eFactura, main->eTransport}) {
        main->pc->setCurrentWidget(tab);
        Pump(50);
        for (QPushButton* button : tab->findChildren<QPushButton*>()) {
            // The copy buttons follow their columns: they come into view with them (below).
            if (!button->isVisible() || button == main->Button12 || button == main->Button13)
                continue;
            scroll->ensureWidgetVisible(button, 0, 0);
            Pump(10);
            const QRect at(button->mapTo(scroll->viewport(), QPoint(0, 0)), button->size());
            EXPECT_TRUE(scroll->viewport()->rect().contains(at)) << button->text().toStdString();
        }
    }

    // Scrolled to its column, a copy button sits over it, inside the list.
    main->pc->setCurrentWidget(main->eFactura);
    main->tipEfact->setCurrentWidget(main->transmise);
    Pump(50);
    QTableView* grid = main->transmise->Grid();
    grid->scrollTo(grid->model()->index(0, main->transmise->ListGrid()->ColumnOf("id_anaf")));
    Pump(50);
    const QRect list(grid->mapTo(main->eFactura, QPoint(0, 0)), grid->size());
    const QRect button12(main->Button12->mapTo(main->eFactura, QPoint(0, 0)), main->Button12->size());
    EXPECT_GE(button12.left(), list.left());
    EXPECT_LE(button12.right(), list.right());
    const QRect column = main->transmise->ColumnRect(QStringLiteral("id_anaf"), main->eFactura);
    EXPECT_EQ(button12.left(), column.left());

    // Wherever the list is scrolled, the copy buttons stay in their strip and never cover the
    // sub-tab headers ("Facturi primite" stays readable and clickable).
    QTabBar* bar = main->tipEfact->tabBar();
    for (InvoiceListPanel* shown : {main->transmise, main->primite}) {
        main->tipEfact->setCurrentWidget(shown);
        Pump(50);
        QScrollBar* sideways = shown->Grid()->horizontalScrollBar();
        for (const int at : {sideways->minimum(), sideways->maximum() / 2, sideways->maximum()}) {
            sideways->setValue(at);
            Pump(20);
            for (QPushButton* button : {main->Button12, main->Button13}) {
                const QRegion seen = button->visibleRegion().translated(button->mapTo(main->eFactura, QPoint(0, 0)));
                for (int tab = 0; tab < bar->count(); ++tab) {
                    const QRect header(bar->mapTo(main->eFactura, bar->tabRect(tab).topLeft()),
                                       bar->tabRect(tab).size());
                    EXPECT_FALSE(seen.intersects(header)) << button->text().toStdString() << " over "
                                                          << bar->tabText(tab).toStdString() << " scrolled to " << at;
                }
            }
        }
        sideways->setValue(0);
    }

    const struct
    {
        QSize wanted;
        QRect available;
        QRect expected;
    } cases[] = {
        // Room enough: centred in the free area.
        {{1300, 594}, {0, 0, 1600, 1000}, {150, 203, 1300, 594}},
        // Scale factor 2 on that screen: smaller, and the frame stays on it too.
        {{1300, 594}, {0, 0, 800, 500}, {4, 30, 792, 466}},
        // A panel above the free area pushes the window below it.
        {{924, 594}, {0, 40, 1024, 600}, {50, 70, 924, 566}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WindowGeometryFor(c.wanted, c.available, QMargins(4, 30, 4, 4)), c.expected)
            << c.available.width() << "x" << c.available.height();
}

TEST_F(WindowTest, TheJournalsColumnsKeepTheirProportionAfterEveryOpening)
{
    WriteLog(*dm, LogCategory::Error, "Eroare comunicatie ANAF12 Timeout " + kLongName + " " + kLongName);
    WriteLog(*dm, LogCategory::Error, "Fisier respins\nPentru fisierul /home/contabil/facturi/F1.xml");
    TfLog* journal = main->fLog;
    for (int opening = 0; opening < 2; ++opening) {
        journal->show();
        Pump(200);
        DataGrid* grid = journal->Grid();
        const int message = grid->columnWidth(0);
        const int time = grid->columnWidth(1);
        EXPECT_EQ(message + time, ListAvailableWidth(grid)) << "opening " << opening;
        EXPECT_NEAR(double(message) / time, 627.0 / 159.0, 0.1) << message << " " << time;
        EXPECT_LE(grid->fontMetrics().horizontalAdvance("2026-12-31 23:59:59") + 7, time);
        // The long message is cut with "…" and whole in its tooltip.
        auto* delegate = qobject_cast<StatusRowDelegate*>(grid->itemDelegate());
        ASSERT_TRUE(delegate);
        QStyleOptionViewItem option;
        option.initFrom(grid);
        option.font = grid->font();
        // Rows written in the same second: the newest comes first, so each is found by its text.
        QModelIndex longOne, twoLines;
        for (int row = 0; row < grid->model()->rowCount(); ++row) {
            const QModelIndex index = grid->model()->index(row, 0);
            (index.data().toString().startsWith("Fisier respins") ? twoLines : longOne) = index;
        }
        ASSERT_TRUE(longOne.isValid() && twoLines.isValid());
        option.rect = grid->visualRect(longOne);
        EXPECT_FALSE(delegate->CellToolTip(option, longOne).isEmpty());
        option.rect = grid->visualRect(twoLines);
        EXPECT_TRUE(delegate->CellToolTip(option, twoLines).contains("Pentru fisierul")) << "two lines show as one";
        journal->close();
        Pump(50);
    }
}

TEST_F(WindowTest, TransportSheetsAndTheConfirmationPanelAreDrawnWholeAndAlike)
{
    const QTableView* grids[] = {main->dbgEtrans, main->dbgEtransC, main->dbgEtransS, main->dbgEtransM};
    for (const QTableView* grid : grids) {
        SCOPED_TRACE(grid->objectName().toStdString());
        EXPECT_FALSE(grid->horizontalHeader()->highlightSections()) << "the title looks the same whatever is selected";
        EXPECT_EQ(grid->horizontalHeader()->font().toString(), main->dbgEtrans->horizontalHeader()->font().toString());
        EXPECT_EQ(grid->horizontalHeader()->height(), main->dbgEtrans->horizontalHeader()->height());
        EXPECT_FALSE(grid->wordWrap());
    }

    main->pc->setCurrentWidget(main->eTransport);
    main->confirmAviz->show();
    Pump(50);
    const QRect panel = main->confirmAviz->geometry();
    EXPECT_TRUE(main->rect().contains(panel));
    ETransportTab* tab = main->transport;
    const QRadioButton* radios[] = {tab->rb1, tab->rb2, tab->rb3};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(radios[i]->text().toStdString());
        EXPECT_GE(radios[i]->width(), radios[i]->sizeHint().width()) << "caption cut";
        if (i > 0) {
            EXPECT_LE(radios[i - 1]->geometry().right(), radios[i]->geometry().left()) << "overlaps the next";
        }
    }
    EXPECT_GE(tab->confirmAvizCaption->width(), tab->confirmAvizCaption->sizeHint().width());
    tab->Button40Click();
}

TEST_F(WindowTest, ThreeErrorsOfOneScanShowInOneAlertSizedToItsText)
{
    if (main->NotificationC->ServiceAvailable())
        GTEST_SKIP() << "a desktop notification service answers on this session bus";
    const QString reasons[] = {"E-Factura nu este valida: BR-CO-15 Totalul facturii cu TVA nu corespunde",
                               "Codul fiscal din fisier 4266367 este diferit de 1234567890123 !!!",
                               "Eroare adaugare fisier"};
    for (int i = 0; i < 3; ++i)
        NotifyFileError(main->Context(), reasons[i], QStringLiteral("/home/contabil/facturi/F%1.xml").arg(i + 1));
    DesktopAlert* alert = main->alterta_facturi_noi;
    ASSERT_TRUE(alert->IsShowing());
    EXPECT_EQ(alert->Message(), "Eroare!!!\n" + reasons[0] + "\nPentru fisierul /home/contabil/facturi/F1.xml\n\n" +
                                    reasons[1] + "\nPentru fisierul /home/contabil/facturi/F2.xml\n\n" + reasons[2] +
                                    "\nPentru fisierul /home/contabil/facturi/F3.xml");
    EXPECT_TRUE(alert->screen()->availableGeometry().contains(alert->geometry()));
    // Sized to its text: the message needs no scrolling.
    auto* scroll = alert->findChild<QScrollArea*>();
    ASSERT_TRUE(scroll);
    EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0);
    // The journal keeps a row for each.
    EXPECT_EQ(dm->db.Scalar("select count(*) from log where acces='Eroare' and tip like '%Pentru fisierul%'").toInt(),
              3);
}

// A scan that refuses several invoices already uploaded: each refusal names its invoice and file,
// and the way out they share stands once, after them all.
TEST_F(WindowTest, TheAdviceOfSeveralRefusalsStandsOnceAfterTheFiles)
{
    if (main->NotificationC->ServiceAvailable())
        GTEST_SKIP() << "a desktop notification service answers on this session bus";
    QStringList expected;
    for (int i = 1; i <= 4; ++i) {
        const QString refusal =
            QStringLiteral("Factura cu numarul FCT-2026-%1 din data 2026-12-31 este deja transmisa!!!")
                .arg(i, 4, 10, QLatin1Char('0'));
        const QString file =
            QStringLiteral("/home/contabil/Facturi/2026/12/FCT-2026-%1.xml").arg(i, 4, 10, QLatin1Char('0'));
        NotifyFileError(main->Context(), refusal + QLatin1Char('\n') + kResendAdvice, file);
        expected << refusal + QStringLiteral("\nPentru fisierul ") + file;
    }
    DesktopAlert* alert = main->alterta_facturi_noi;
    EXPECT_EQ(alert->Message(), "Eroare!!!\n" + expected.join(QStringLiteral("\n\n")) + "\n\n" + kResendAdvice);
    // The journal keeps each refusal whole.
    EXPECT_EQ(dm->db.Scalar("select count(*) from log where acces='Eroare' and tip like '%stergeti fisierul%'").toInt(),
              4);
    alert->Close();
}

// Errors of one scan, then news of received invoices: the news replaces the errors (the alert begins
// with it, not with "Eroare!!!") and a click on it opens "Facturi primite", not the journal. The
// errors of a later scan start the alert anew.
TEST_F(WindowTest, ALaterMessageReplacesTheErrorsAndAClickOpensItsPage)
{
    if (main->NotificationC->ServiceAvailable())
        GTEST_SKIP() << "a desktop notification service answers on this session bus";
    DesktopAlert* alert = main->alterta_facturi_noi;
    NotifyFileError(main->Context(), QStringLiteral("Eroare adaugare fisier"), QStringLiteral("/home/contabil/F1.xml"));
    NotifyFileError(main->Context(), QStringLiteral("Eroare adaugare fisier"), QStringLiteral("/home/contabil/F2.xml"));
    EXPECT_EQ(alert->Errors().size(), 2);

    const QString news = NewInvoicesText(2);
    main->Context().Ui().Notify(kNewInvoicesNotice, news);
    ASSERT_TRUE(alert->IsShowing());
    EXPECT_EQ(alert->Message(), news);
    EXPECT_EQ(alert->Caption(), kNewInvoicesNotice);

    // Clicked with the window on another tab: the received list comes forward, the journal stays shut.
    main->pc->setCurrentWidget(main->eTransport);
    Pump(50);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), alert->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(alert, &press);
    Pump(100);
    EXPECT_EQ(main->pc->currentWidget(), main->eFactura);
    EXPECT_EQ(main->tipEfact->currentWidget(), main->primite);
    EXPECT_FALSE(main->fLog->isVisible());
    EXPECT_FALSE(alert->IsShowing());

    // An error after the news starts the alert anew; so does one of a later piece of work.
    NotifyFileError(main->Context(), QStringLiteral("Eroare adaugare fisier"), QStringLiteral("/home/contabil/F3.xml"));
    EXPECT_EQ(alert->Message(),
              QStringLiteral("Eroare!!!\nEroare adaugare fisier\nPentru fisierul /home/contabil/F3.xml"));
    main->Context().Ui().BeginBusy(1);
    main->Context().Ui().EndBusy();
    NotifyFileError(main->Context(), QStringLiteral("Eroare adaugare fisier"), QStringLiteral("/home/contabil/F4.xml"));
    EXPECT_EQ(alert->Message(),
              QStringLiteral("Eroare!!!\nEroare adaugare fisier\nPentru fisierul /home/contabil/F4.xml"));
    alert->Close();
}

// The login window grows to its message, wrapped, whatever the size of its type, and stays on the
// screen with "Renunta" in view.
TEST_F(WindowTest, TheLoginWindowShowsItsWholeMessage)
{
    EnvVar browser("TIVRA_OAUTH_BROWSER", "/bin/true");
    TfWb* window = main->fWb;
    ASSERT_TRUE(window);
    QLabel* label = window->Label();
    const QFont design = label->font();
    for (const int size : {design.pointSize(), 28}) {
        SCOPED_TRACE(size);
        QFont font = design;
        font.setPointSize(size);
        label->setFont(font);
        QString shown;
        int needed = 0;
        QRect geometry;
        bool inside = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, window, [&] {
            if (!window->isVisible() || !window->CancelButton()->isVisible())
                return;
            poll.stop();
            Pump(50);
            shown = label->text();
            needed = label->heightForWidth(label->width());
            geometry = label->geometry();
            inside = window->rect().contains(
                         QRect(window->CancelButton()->mapTo(window, QPoint(0, 0)), window->CancelButton()->size())) &&
                     window->screen()->availableGeometry().contains(window->geometry());
            window->CancelButton()->click();
        });
        poll.start(20);
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, window, [window] { window->reject(); });
        watchdog.start(30000);
        window->Browse(QStringLiteral("https://logincert.anaf.test/anaf-oauth2/v1/authorize"),
                       QStringLiteral("https://cb.maker.test/v1/callback/"));
        EXPECT_EQ(shown, QStringLiteral("Browserul de autentificare s-a inchis inainte de autorizare."));
        EXPECT_GE(geometry.height(), needed) << "the message is cut";
        EXPECT_GE(geometry.width(), QFontMetrics(font).horizontalAdvance(QStringLiteral("autentificare")));
        EXPECT_TRUE(inside);
    }
    label->setFont(design);
}

// A first start: no company, no credentials. The status bar and the commands that work per company
// say where companies are set; with a company, a missing token says where the credentials are set;
// with both, the status bar has nothing more to say.
TEST(FirstStart, EveryDeadEndSaysWhereToGo)
{
    RunningWindow window;
    ASSERT_TRUE(window.Started());
    TfMain& main = *window.main;
    Tdm& dm = *window.dm;
    auto* hint = qobject_cast<ElidedLabel*>(main.sbHint);
    ASSERT_TRUE(hint);
    EXPECT_EQ(hint->text(), kNoCompaniesText);
    EXPECT_TRUE(hint->isVisible());
    // Beside the status messages' panel, not under it; an empty panel leaves it the room.
    EXPECT_TRUE(main.sb->isHidden());
    main.Context().Ui().SetStatusText(QStringLiteral("Verificare fisiere noi eFactura din folder"));
    Pump(50);
    EXPECT_TRUE(main.sb->isVisible());
    EXPECT_GT(hint->x(), main.sb->geometry().right());
    EXPECT_EQ(main.sb->width(), 350);
    main.Context().Ui().SetStatusText(QString());
    Pump(50);
    EXPECT_TRUE(main.sb->isHidden());
    EXPECT_LT(hint->x(), 350);
    // Whole, or cut with "…" and whole in its tooltip.
    if (hint->IsElided()) {
        QHelpEvent event(QEvent::ToolTip, QPoint(4, 4), hint->mapToGlobal(QPoint(4, 4)));
        QApplication::sendEvent(hint, &event);
        EXPECT_EQ(QToolTip::text(), kNoCompaniesText);
        QToolTip::hideText();
    }

    const auto messages = [&dm]() {
        QStringList shown;
        for (const SqlRow& row : dm.db.Select("select tip from log where acces='Afiseaza mesaj' order by rowid"))
            shown << row.Value("tip").toString();
        return shown;
    };
    // A command given while a timed pass runs is refused without a word: each waits for the window
    // to be idle, as a user's click would find it on a loaded machine.
    const auto click = [&main](void (TfMain::*command)()) {
        ASSERT_TRUE(Pump(30000, [&]() { return !main.Busy(); }));
        (main.*command)();
    };
    click(&TfMain::Button8Click);  // "Actualizare"
    click(&TfMain::Button2Click);  // "Descarca toate", sent list
    click(&TfMain::Button22Click); // "Descarca toate", received list
    click(&TfMain::Button14Click); // "Verifica status": before the token, which there is none of either
    click(&TfMain::Button7Click);  // "Incarca acum"
    EXPECT_EQ(messages(), QStringList(5, kNoCompaniesText));

    dm.db.Execute("insert into cifuri (cif, nume, adaugat) values (1234567890123, 'Exemplu Distribu\u021bie SRL', "
                  "'2026-12-01 09:00:00')");
    dm.qCifuri.Refresh(); // as the companies window leaves it
    main.UpdateStartHint();
    EXPECT_EQ(hint->text(), kNoCredentialsText);
    click(&TfMain::Button8Click);
    EXPECT_EQ(messages().value(5), QStringLiteral("Eroare pentru cif 1234567890123\n") + kNoTokenSelectedText +
                                       QLatin1Char('\n') + kCredentialsHint);

    dm.AccessToken = QStringLiteral("token-de-test");
    main.UpdateStartHint();
    EXPECT_EQ(hint->text(), QString());
    EXPECT_TRUE(hint->isHidden()) << "an empty hint takes no room";
}

namespace {
// A company with a long name with diacritics, and nothing else set up.
void AddOneCompany(Tdm& dm)
{
    dm.db.Execute("insert into cifuri (cif, nume, adaugat) values (1234567890123, 'Exemplu Distribu\u021bie SRL', "
                  "'2026-12-01 09:00:00')");
}
} // namespace

// While sending to the authority is stopped, the status bar's sign shows the authority's reason and
// where to act: the empty start hint takes no room, the sign the bar's free width and, where one
// line cannot hold it (scale 2), the lines it needs, all inside the window. Cut beside a status
// text, it is whole in its tooltip.
TEST(StatusBarSign, ShowsTheReasonAndWhereToAct)
{
    RunningWindow window(AddOneCompany);
    ASSERT_TRUE(window.Started());
    TfMain& main = *window.main;
    window.dm->AccessToken = QStringLiteral("token-de-test");
    main.UpdateStartHint();
    EXPECT_TRUE(main.sbHint->isHidden());

    // As a refused refresh words it.
    const QString reason = QStringLiteral("HTTP/1.1 400 - invalid_grant: Refresh token-ul este invalid sau a expirat");
    const QString sign = QStringLiteral("Transmiterea catre ANAF este oprita. Verificati autorizarea in "
                                        "\"Configurari\" > \"Autorizare\". Eroare reinoire Token: ") +
                         reason;
    Shell& ui = main.Context().Ui();
    ui.SetStatusSign(sign);
    auto* label = qobject_cast<ElidedLabel*>(main.sbSign);
    ASSERT_TRUE(label);
    const auto laidOut = [&]() { return label->height() >= label->heightForWidth(label->width()); };
    EXPECT_TRUE(Pump(5000, laidOut)) << label->height() << " for " << label->heightForWidth(label->width());
    const QString shown = label->ShownText();
    EXPECT_TRUE(shown.contains(reason)) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("\"Configurari\" > \"Autorizare\""))) << shown.toStdString();
    EXPECT_TRUE(main.rect().contains(QRect(label->mapTo(&main, QPoint(0, 0)), label->size())));

    // Beside a status text: whole, or cut with "…" and whole in its tooltip; whole again after it.
    ui.SetStatusText(QStringLiteral("Verifica status eFactura automat"));
    Pump(50);
    EXPECT_TRUE(Pump(5000, laidOut));
    if (label->IsElided()) {
        EXPECT_TRUE(label->ShownText().endsWith(QChar(0x2026)));
        QHelpEvent event(QEvent::ToolTip, QPoint(4, 4), label->mapToGlobal(QPoint(4, 4)));
        QApplication::sendEvent(label, &event);
        EXPECT_EQ(QToolTip::text(), sign);
        QToolTip::hideText();
    }
    ui.SetStatusText(QString());
    Pump(50);
    EXPECT_TRUE(Pump(5000, laidOut));
    EXPECT_EQ(label->ShownText(), sign);
}

// Beside the first-start hint the sign still shows its reason whole: the hint takes the width its
// text needs, both in as few lines as they can (at scale 2 several).
TEST(StatusBarSign, WholeBesideTheStartHint)
{
    RunningWindow window(AddOneCompany);
    ASSERT_TRUE(window.Started());
    TfMain& main = *window.main;
    main.UpdateStartHint();
    auto* hint = qobject_cast<ElidedLabel*>(main.sbHint);
    auto* sign = qobject_cast<ElidedLabel*>(main.sbSign);
    ASSERT_TRUE(hint && sign);
    ASSERT_FALSE(hint->isHidden());
    const QString sign1 = QStringLiteral("Transmiterea catre ANAF este oprita. Verificati autorizarea in "
                                         "\"Configurari\" > \"Autorizare\". Eroare reinoire Token: HTTP/1.1 400 - "
                                         "invalid_grant: Refresh token-ul este invalid sau a expirat");
    main.Context().Ui().SetStatusSign(sign1);
    const auto laidOut = [&]() {
        return sign->height() >= sign->heightForWidth(sign->width()) &&
               hint->height() >= hint->heightForWidth(hint->width()) && !sign->IsElided() && !hint->IsElided();
    };
    EXPECT_TRUE(Pump(5000, laidOut)) << sign->ShownText().toStdString() << " | " << hint->ShownText().toStdString();
    EXPECT_EQ(sign->ShownText(), sign1);
    EXPECT_EQ(hint->ShownText(), kNoCredentialsText);
    for (QWidget* label : {static_cast<QWidget*>(sign), static_cast<QWidget*>(hint)})
        EXPECT_TRUE(main.rect().contains(QRect(label->mapTo(&main, QPoint(0, 0)), label->size())))
            << label->objectName().toStdString() << " " << label->mapTo(&main, QPoint(0, 0)).x() << ","
            << label->mapTo(&main, QPoint(0, 0)).y() << " " << label->width() << "+" << label->height() << " in "
            << main.width() << "x" << main.height();
    EXPECT_GE(hint->x(), sign->x() + sign->width()) << "side by side";
    // The sign gone, the hint has the bar again.
    main.Context().Ui().SetStatusSign(QString());
    EXPECT_TRUE(Pump(5000, [&] { return sign->isHidden() && hint->maximumWidth() == QWIDGETSIZE_MAX; }));
}

// The hint of what to set up first (no access to the authority yet) is read whole, at scale 1 on
// one line and at scale 2 on the lines it needs.
TEST(StatusBarHint, WhatToSetUpFirstIsShownWhole)
{
    RunningWindow window(AddOneCompany);
    ASSERT_TRUE(window.Started());
    TfMain& main = *window.main;
    main.UpdateStartHint();
    auto* hint = qobject_cast<ElidedLabel*>(main.sbHint);
    ASSERT_TRUE(hint);
    ASSERT_FALSE(hint->isHidden());
    EXPECT_TRUE(hint->text().startsWith(QStringLiteral("Lipsesc datele de acces la ANAF")))
        << hint->text().toStdString();
    const auto laidOut = [&]() { return hint->height() >= hint->heightForWidth(hint->width()); };
    EXPECT_TRUE(Pump(5000, laidOut)) << hint->height() << " for " << hint->heightForWidth(hint->width());
    EXPECT_FALSE(hint->IsElided()) << hint->ShownText().toStdString();
    EXPECT_TRUE(main.rect().contains(QRect(hint->mapTo(&main, QPoint(0, 0)), hint->size())));
}

TEST(QtTranslations, StandardDialogsSpeakTheDesktopsLanguage)
{
    const struct
    {
        const char* locale;
        const char* yes;
        const char* lookIn;
    } cases[] = {{"ro_RO", "&Da", "Cauta in:"}, {"de_DE", "&Ja", "Suchen in:"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        QTranslator* translator = InstallQtTranslations(*QCoreApplication::instance(), QLocale(c.locale));
        if (!translator && QLatin1String(c.locale) != QLatin1String("ro_RO"))
            GTEST_SKIP() << "Qt's translations are not installed (qt6-translations-l10n)";
        ASSERT_TRUE(translator);
        QMessageBox box(QMessageBox::Question, "ATENTIE!", "?", QMessageBox::Yes | QMessageBox::No);
        EXPECT_EQ(box.button(QMessageBox::Yes)->text(), QString::fromUtf8(c.yes));
        EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:"), QString::fromUtf8(c.lookIn));
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
    EXPECT_EQ(InstallQtTranslations(*QCoreApplication::instance(), QLocale(QLocale::Swahili)), nullptr);
}
