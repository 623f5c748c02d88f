// Invoice lists: status colours, row numbers, the width rule, filter boxes and their kept texts,
// copy and delete; the declaration grids' layout.
#include <functional>

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QElapsedTimer>
#include <QTimer>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

#include "anaf/maincontext.h"
#include "app/grid.h"
#include "app/invoicelist.h"
#include "storage/config.h"
#include "storage/tdm.h"
#include "support/recordingshell.h"
#include "support/keys.h"
#include "support/testenv.h"

namespace {
void Pump()
{
    QCoreApplication::processEvents();
}
struct Fixture
{
    TestHome home;
    RecordingShell shell;
    std::unique_ptr<Tdm> dm = std::make_unique<Tdm>(QStringList{}, shell, home.Root());
    MainContext main;

    Fixture() { Bind(); }
    void Bind() { main.dm = dm.get(); }
    // A new data module over the same data root, as after a restart.
    void Restart()
    {
        main.dm = nullptr;
        dm.reset();
        dm = std::make_unique<Tdm>(QStringList{}, shell, home.Root());
        Bind();
    }
    void Add(int id, int tip, const QVariant& status, const QString& partner, const QString& date = "2024-01-15",
             const QString& upload = {}, const QString& download = {})
    {
        dm->db.Execute("insert into facturi (id,tip,cif,cifcl,data_f,numar_f,partener,status,idincarcare,id_anaf,"
                       "adaugat,sters,vftva19,vtva19) values (:id,:tip,100,200,:d,:n,:p,:s,:u,:a,'2024-02-01 10:00:00',"
                       "0,100,19)",
                       {{"id", id},
                        {"tip", tip},
                        {"d", date},
                        {"n", QStringLiteral("F%1").arg(id)},
                        {"p", partner},
                        {"s", status},
                        {"u", upload.isEmpty() ? QVariant() : QVariant(upload)},
                        {"a", download.isEmpty() ? QVariant() : QVariant(download)}});
    }
    void Reload()
    {
        dm->qFacturi.Refresh();
        dm->qFactPrimite.Refresh();
    }
};

// Handles events until `done` holds, for at most a minute.
bool WaitFor(const std::function<bool()>& done)
{
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > 60000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

std::vector<qint64> Ids(Dataset& list)
{
    std::vector<qint64> ids;
    for (int r = 0; r < list.RecordCount(); ++r)
        ids.push_back(list.Value(r, "id").toLongLong());
    std::sort(ids.begin(), ids.end());
    return ids;
}

QRgb PixelIn(QTableView* grid, int row, int column)
{
    const QImage image = grid->viewport()->grab().toImage();
    // Left part of a right-aligned number column: background only.
    const int x = grid->columnViewportPosition(column) + 5;
    const int y = grid->rowViewportPosition(row) + 10;
    return image.pixel(x, y) & 0xFFFFFF;
}
} // namespace

TEST(RowColours, ByStatusAndSelection)
{
    const struct
    {
        QVariant status;
        QRgb selected;
        QRgb other;
    } cases[] = {
        {1, 0xFFD700, 0xFFFF00},          {2, 0xFF8C00, 0xFFA500},     {3, 0x32CD32, 0x00FF00},
        {4, 0xFF0000, 0xFF4500},          {5, 0x1E90FF, 0x00BFFF},     {6, 0x32CD32, 0x008000},
        {7, 0x37CD32, 0x058000},          {12, 0x00FFFF, 0xB0E0E6},    {13, 0x00FF7F, 0x00FA9A},
        {0, 0xE0FFFF, 0xFFFFFF},          {9, 0xE0FFFF, 0xFFFFFF},     {99, 0xE0FFFF, 0xFFFFFF},
        {QVariant(), 0xE0FFFF, 0xFFFFFF}, {"abc", 0xE0FFFF, 0xFFFFFF}, {"7", 0x37CD32, 0x058000},
        {7.0, 0x37CD32, 0x058000},
    };
    for (const auto& c : cases) {
        const auto colours = StatusRowDelegate::ColoursFor(c.status);
        EXPECT_EQ(colours.selected.rgb() & 0xFFFFFF, c.selected) << qPrintable(c.status.toString());
        EXPECT_EQ(colours.other.rgb() & 0xFFFFFF, c.other) << qPrintable(c.status.toString());
    }
}

TEST(RowColours, PaintedInTheGrid)
{
    Fixture f;
    f.Add(1, 1, 7, "Alfa", "2024-01-15", "1");
    f.Add(2, 1, 7, "Beta", "2024-01-15", "2");
    f.Add(3, 1, QVariant(), "Gama", "2024-01-15", "3");
    f.Reload();
    InvoiceListPanel panel(InvoiceListPanel::Kind::Received, f.main);
    panel.resize(905, 400);
    panel.show();
    Pump();
    QTableView* grid = panel.Grid();
    ASSERT_EQ(grid->model()->rowCount(), 3);
    // Newest upload first: rows 3 (NULL status), 2 and 1 (status 7); the current row is 2.
    ASSERT_TRUE(f.dm->qFactPrimite.LocateId(2));
    Pump();
    EXPECT_EQ(PixelIn(grid, 1, 3), 0x37CD32u);
    EXPECT_EQ(PixelIn(grid, 2, 3), 0x058000u);
    EXPECT_EQ(PixelIn(grid, 0, 3), 0xFFFFFFu);
}

// Cell text wider than its column stays on one line, cut with "…": even in a row tall enough for
// a second line nothing is drawn there (a wrapped rest would be invisible in the lists' 20 px rows).
TEST(RowColours, LongCellTextStaysOnOneLine)
{
    Fixture f;
    f.Add(1, 1, 0, "ALFA BETA GAMA DELTA EPSILON ZETA ETA THETA SRL");
    f.Reload();
    InvoiceListPanel panel(InvoiceListPanel::Kind::Received, f.main);
    panel.resize(905, 400);
    panel.show();
    Pump();
    QTableView* grid = panel.Grid();
    grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    grid->setRowHeight(0, 60);
    const int column = panel.ListGrid()->ColumnOf("partener");
    grid->clearSelection(); // white background, black text
    // A grid this narrow scrolls sideways.
    grid->scrollTo(grid->model()->index(0, column));
    Pump();
    const QImage image = grid->viewport()->grab().toImage();
    const QFontMetrics metrics(grid->font());
    const int left = grid->columnViewportPosition(column);
    const int top = grid->rowViewportPosition(0) + 2;
    auto inkInLine = [&](int line) {
        int dark = 0;
        for (int y = top + line * metrics.lineSpacing(); y < top + (line + 1) * metrics.lineSpacing(); ++y)
            for (int x = left + 1; x < std::min(left + grid->columnWidth(column) - 1, image.width()); ++x)
                dark += qGray(image.pixel(x, y)) < 100 ? 1 : 0;
        return dark;
    };
    EXPECT_GT(inkInLine(0), 0);
    EXPECT_EQ(inkInLine(1), 0);
    const QString shown = StatusRowDelegate::ShownText(metrics, grid->model()->index(0, column).data().toString(),
                                                       grid->columnWidth(column));
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
}

// Every cell as QPainter::drawText draws its text by the lists' rule (3 px from the edge of its
// alignment, the baseline 2 px plus the font's ascent below the top, cut with "…" to fit), whatever
// the grid keeps between paints: painted again, after a column narrowed, after a font change; with
// letters a fallback font draws, a line separator and a line break.
TEST(GridPaint, CellTextsAsDrawnByTheRule)
{
    Fixture f;
    const QString names[] = {
        QStringLiteral("Ştefănescu & Asociaţii Consultanţă Fiscală SRL"),
        QStringLiteral("Societatea Cooperativă de Producţie, Achiziţii şi Desfacere a Mărfurilor „Ştefan cel Mare”"),
        QStringLiteral("Comerţ في ∮ ⊕ SRL"),
        QStringLiteral("Alfa") + QChar(QChar::LineSeparator) + QStringLiteral("Beta SRL"),
        QStringLiteral("Gama\nDelta SRL"),
        QString(),
    };
    int id = 0;
    for (const QString& name : names) {
        ++id;
        f.Add(id, 1, id % 3 == 0 ? 7 : 0, name, "2024-01-15", QStringLiteral("50123%1").arg(id, 5, 10, QChar('0')));
    }
    f.Reload();
    InvoiceListPanel panel(InvoiceListPanel::Kind::Received, f.main);
    panel.resize(1400, 300); // every column whole on screen
    panel.show();
    QTableView* grid = panel.Grid();
    Pump();
    const int partner = panel.ListGrid()->ColumnOf("partener");

    // At one and at two device pixels a point (where a fallback font's height shows).
    auto expectRuleDrawn = [&](const char* when) {
        for (const int ratio : {1, 2}) {
            QImage painted(grid->viewport()->size() * ratio, QImage::Format_RGB32);
            painted.setDevicePixelRatio(ratio);
            grid->viewport()->render(&painted);
            const QFontMetrics metrics(grid->font());
            int compared = 0;
            for (int r = 0; r < grid->model()->rowCount(); ++r) {
                const auto colours = StatusRowDelegate::ColoursFor(f.dm->qFactPrimite.Value(r, "status"));
                const bool selected = grid->selectionModel()->isRowSelected(r, {});
                for (int c = 0; c < grid->model()->columnCount(); ++c) {
                    const QModelIndex index = grid->model()->index(r, c);
                    const QRect cell = grid->visualRect(index);
                    ASSERT_TRUE(grid->viewport()->rect().contains(cell)) << when << ": column " << c;
                    QImage expected(cell.size() * ratio, QImage::Format_RGB32);
                    expected.setDevicePixelRatio(ratio);
                    expected.fill(selected ? colours.selected : colours.other);
                    QPainter painter(&expected);
                    painter.setFont(grid->font());
                    painter.setPen(Qt::black);
                    const QString shown = StatusRowDelegate::ShownText(metrics, index.data().toString(), cell.width());
                    const auto alignment = index.data(Qt::TextAlignmentRole).value<Qt::Alignment>();
                    painter.drawText(QPoint(StatusRowDelegate::TextLeft(QRect(QPoint(), cell.size()),
                                                                        metrics.horizontalAdvance(shown), alignment),
                                            2 + metrics.ascent()),
                                     shown);
                    painter.end();
                    EXPECT_EQ(painted.copy(QRect(cell.topLeft() * ratio, cell.size() * ratio)), expected)
                        << when << " at " << ratio << "x: row " << r << " column " << c << " "
                        << index.data().toString().toStdString();
                    ++compared;
                }
            }
            EXPECT_EQ(compared, int(std::size(names)) * grid->model()->columnCount());
        }
    };
    expectRuleDrawn("first paint");
    expectRuleDrawn("painted again");
    const QString cut = StatusRowDelegate::ShownText(QFontMetrics(grid->font()), names[0], grid->columnWidth(partner));
    grid->setColumnWidth(partner, grid->columnWidth(partner) - 60);
    Pump();
    ASSERT_NE(StatusRowDelegate::ShownText(QFontMetrics(grid->font()), names[0], grid->columnWidth(partner)), cut);
    expectRuleDrawn("partner column narrowed");
    // A font without Arabic letters: those come from a fallback font of another height.
    grid->setFont(QFont(QStringLiteral("Liberation Sans"), 9));
    Pump();
    expectRuleDrawn("another font");
    grid->setFont(QFont(QStringLiteral("Liberation Sans"), 16));
    Pump();
    expectRuleDrawn("a larger font");
}

// The grids' scroll bars look as the style draws a stock bar, on screen, through every change of
// range, step and value: a slider that moves, one that stays put while the range grows, a look
// shown before coming back, the ends, an empty range, a disabled bar.
TEST(GridPaint, ScrollBarsAsTheStyleDrawsThem)
{
    const struct
    {
        int minimum, maximum, page, value;
        bool enabled;
    } steps[] = {
        {0, 100, 10, 0, true},   {0, 100, 10, 50, true},  {0, 50000, 24, 0, true}, {0, 60000, 24, 0, true},
        {0, 100, 10, 50, true},  {0, 100, 10, 100, true}, {0, 0, 10, 0, true},     {0, 100, 90, 10, true},
        {0, 100, 90, 10, false}, {0, 100, 90, 10, true},  {-5, 5, 1, 5, true},
    };
    for (const Qt::Orientation orientation : {Qt::Vertical, Qt::Horizontal}) {
        QWidget window;
        const QSize size = orientation == Qt::Vertical ? QSize(16, 300) : QSize(300, 16);
        GridScrollBar ours(orientation, &window);
        QScrollBar stock(orientation, &window);
        // Away from the pointer, which rests at the window's corner.
        ours.setGeometry(QRect(QPoint(20, 20), size));
        stock.setGeometry(QRect(orientation == Qt::Vertical ? QPoint(60, 20) : QPoint(20, 60), size));
        window.resize(360, 360);
        window.show();
        Pump();
        for (const auto& step : steps) {
            for (QScrollBar* bar : {static_cast<QScrollBar*>(&ours), &stock}) {
                bar->setEnabled(step.enabled);
                bar->setRange(step.minimum, step.maximum);
                bar->setPageStep(step.page);
                bar->setValue(step.value);
            }
            Pump();
            const QImage screen = window.screen()->grabWindow(window.winId()).toImage();
            const qreal ratio = screen.devicePixelRatio();
            auto area = [&](const QWidget& bar) {
                return screen.copy(QRect(bar.geometry().topLeft() * ratio, bar.size() * ratio));
            };
            EXPECT_EQ(area(ours), area(stock))
                << (orientation == Qt::Vertical ? "vertical" : "horizontal") << " range " << step.minimum << ".."
                << step.maximum << " page " << step.page << " value " << step.value;
        }
    }
}

// The scroll bars come and go with the rows a filter leaves.
TEST(GridPaint, ScrollBarsComeAndGoWithTheRows)
{
    Fixture f;
    for (int id = 1; id <= 60; ++id)
        f.Add(id, 1, 0, id == 7 ? QStringLiteral("Ştefănescu Unic SRL") : QStringLiteral("Alfa Comerţ %1 SRL").arg(id));
    f.Reload();
    InvoiceListPanel panel(InvoiceListPanel::Kind::Received, f.main);
    panel.resize(905, 400);
    panel.show();
    Pump();
    QScrollBar* bar = panel.Grid()->verticalScrollBar();
    EXPECT_TRUE(bar->isVisible());
    Type(panel.FilterBox("partener"), QStringLiteral("ştef"));
    Pump();
    EXPECT_EQ(panel.Grid()->model()->rowCount(), 1);
    EXPECT_FALSE(bar->isVisible());
    panel.FilterBox("partener")->clear();
    Pump();
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(
        panel.Grid()->viewport()->height() + panel.Grid()->horizontalHeader()->height() +
            (panel.Grid()->horizontalScrollBar()->isVisible() ? panel.Grid()->horizontalScrollBar()->height() : 0) +
            2 * panel.Grid()->frameWidth(),
        panel.Grid()->height());
}

TEST(RowNumbers, CountFromOneAfterSortAndFilter)
{
    Fixture f;
    f.Add(1, 0, 1, "Zeta");
    f.Add(2, 0, 1, "Alfa");
    f.Add(3, 0, 1, "Mica");
    f.Add(4, 0, 1, "Beta");
    f.Reload();
    InvoiceListPanel panel(InvoiceListPanel::Kind::Sent, f.main);
    auto* grid = panel.ListGrid();
    f.dm->qFacturi.LocateId(3);
    grid->SortByColumn(grid->ColumnOf("partener"), false);
    QStringList partners, numbers;
    for (int r = 0; r < grid->model()->rowCount(); ++r) {
        partners << grid->model()->index(r, grid->ColumnOf("partener")).data().toString();
        numbers << grid->model()->index(r, 0).data().toString();
    }
    EXPECT_EQ(partners, QStringList({"Alfa", "Beta", "Mica", "Zeta"}));
    EXPECT_EQ(numbers, QStringList({"1", "2", "3", "4"}));
    EXPECT_EQ(f.dm->qFacturi.AsInt("id"), 3) << "the current row stays current";
    EXPECT_EQ(grid->currentIndex().row(), 2);

    grid->SortByColumn(grid->ColumnOf("partener"), false); // again: descending
    EXPECT_EQ(grid->model()->index(0, grid->ColumnOf("partener")).data().toString(), "Zeta");

    Type(panel.FilterBox("partener"), "a");
    ASSERT_EQ(grid->model()->rowCount(), 4);
    panel.FilterBox("partener")->setText("t");
    ASSERT_EQ(grid->model()->rowCount(), 2);
    EXPECT_EQ(grid->model()->index(1, 0).data().toString(), "2");
}

TEST(ColumnWidths, RuleOfTheLists)
{
    const struct
    {
        int available;
        std::vector<int> needs;
        std::vector<bool> stretch;
        std::vector<bool> hidden;
        std::vector<int> expected;
        std::vector<int> wants = {};
    } cases[] = {
        // What is left goes to the stretching column (the names).
        {1000, {50, 100, 200, 100}, {false, false, true, false}, {}, {50, 100, 750, 100}},
        // Nothing stretches: every column shares it, the first ones taking the odd pixels.
        {460, {50, 100, 200, 100}, {}, {}, {53, 103, 202, 102}},
        // Too narrow: every column keeps what it needs (the grid scrolls; nothing is cut).
        {300, {50, 100, 200, 100}, {false, false, true, false}, {}, {50, 100, 200, 100}},
        // A hidden column takes no room and gets no share.
        {500, {50, 100, 200, 100}, {}, {false, true, false, false}, {100, 100, 250, 150}},
        // A number column that wants 200 more: whole where there is room, the names take the rest;
        {1000, {50, 100, 200, 100}, {false, false, true, false}, {}, {50, 300, 550, 100}, {0, 300, 0, 0}},
        // with room for half of it or more, it takes what there is and the grid fits;
        {550, {50, 100, 200, 100}, {false, false, true, false}, {}, {50, 200, 200, 100}, {0, 300, 0, 0}},
        // with less, or in a grid that scrolls anyway, it takes it whole and the grid scrolls.
        {549, {50, 100, 200, 100}, {false, false, true, false}, {}, {50, 300, 200, 100}, {0, 300, 0, 0}},
        {300, {50, 100, 200, 100}, {false, false, true, false}, {}, {50, 300, 200, 100}, {0, 300, 0, 0}},
        {300, {50, 100, 200, 100}, {}, {false, true, false, false}, {50, 100, 200, 100}, {0, 300, 0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FitColumnWidths(c.available, c.needs, c.stretch, c.hidden, c.wants), c.expected) << c.available;
    EXPECT_EQ(KeepFirstColumnWidths(552, {41, 330, 146}), (std::vector<int>{41, 235, 235}));
}

TEST(ColumnWidths, FromTheFontInUse)
{
    Fixture f;
    for (const int pixels : {11, 13, 20}) {
        SCOPED_TRACE(pixels);
        InvoiceListPanel panel(InvoiceListPanel::Kind::Sent, f.main);
        QFont font = panel.font();
        font.setPixelSize(pixels);
        font.setBold(true);
        panel.setFont(font);
        panel.Grid()->resize(1400, 300);
        panel.FitColumns();
        DataGrid* grid = panel.ListGrid();
        const QFontMetrics metrics(font);
        auto width = [&](const char* field) { return grid->columnWidth(grid->ColumnOf(field)); };
        // The typical values fit between the 3 px margins, whatever the font.
        EXPECT_GE(width("incarcat"), metrics.horizontalAdvance("2026-12-31 23:59:59") + 7);
        EXPECT_GE(width("idincarcare"), metrics.horizontalAdvance("5012345623") + 7);
        EXPECT_GE(width("cif"), metrics.horizontalAdvance("1234567890123") + 7);
        EXPECT_GE(width("total"), metrics.horizontalAdvance("-99999999.99") + 7);
        EXPECT_GE(width("id_anaf"), metrics.horizontalAdvance("Numar descarcare") + 8);
        int sum = 0;
        for (int c = 0; c < grid->model()->columnCount(); ++c)
            sum += grid->columnWidth(c);
        if (panel.NeededWidth() <= grid->width())
            EXPECT_EQ(sum, ListAvailableWidth(grid)) << "the names take what is left";
        else
            EXPECT_GT(grid->horizontalScrollBar()->maximum(), 0) << "too narrow: the grid scrolls";
    }
}

// The number column follows what the list holds: a number written later, wider than all (30 wide
// letters), widens it; a filter that hides it, and a smaller font's bolder neighbour, never narrow
// it under its box; a number with a malformed or non-Latin character is measured too.
TEST(ColumnWidths, NumberColumnHoldsTheWidestNumber)
{
    Fixture f;
    for (int id = 1; id <= 40; ++id)
        f.Add(id, 0, 3, QStringLiteral("Partener %1").arg(id));
    f.Reload();
    InvoiceListPanel panel(InvoiceListPanel::Kind::Sent, f.main);
    panel.resize(1400, 400);
    panel.show();
    DataGrid* grid = panel.ListGrid();
    const int column = grid->ColumnOf("numar_f");
    const GridModel* model = grid->Model();
    ASSERT_TRUE(WaitFor([&] { return model->NumbersMeasured(); }));
    const QFontMetrics metrics(grid->font());
    const auto shownWhole = [&](const QString& number) {
        return StatusRowDelegate::ShownText(metrics, number, grid->columnWidth(column), true) == number;
    };

    const QString wide(30, QLatin1Char('W'));
    const QString other = QStringLiteral("FACT-ȘTEFĂNEȘTI-𝕎-2026-0012"); // a letter beyond 16 bits
    f.dm->db.Execute("update facturi set numar_f=:n where id=7", {{"n", wide}});
    f.dm->db.Execute("update facturi set numar_f=:n where id=9", {{"n", other}});
    f.dm->qFacturi.RefreshRecords({7, 9});
    ASSERT_TRUE(WaitFor([&] { return shownWhole(wide) && shownWhole(other); })) << grid->columnWidth(column);
    EXPECT_GE(model->WidestNumber(column, grid->font()), metrics.horizontalAdvance(wide));

    // Typing a number that hides the widest leaves the column as it is.
    const int width = grid->columnWidth(column);
    QLineEdit* box = panel.FilterBox("numar_f");
    box->setText(QStringLiteral("F1"));
    ASSERT_TRUE(WaitFor([&] { return model->NumbersMeasured(); }));
    QCoreApplication::processEvents();
    EXPECT_LT(f.dm->qFacturi.RecordCount(), 40);
    EXPECT_EQ(grid->columnWidth(column), width);
    box->clear();
    // Not a number column: nothing measured.
    EXPECT_EQ(model->WidestNumber(grid->ColumnOf("partener"), grid->font()), 0);
}

TEST(ColumnWidths, AppliedToTheDeclarationGrids)
{
    Fixture f;
    QTableView declarations;
    f.dm->qAvize.Open();
    ConfigureDeclarationGrid(&declarations, f.dm->qAvize, 0);
    declarations.resize(1100, 300);
    declarations.show();
    Pump();
    ASSERT_EQ(declarations.model()->columnCount(), 8);
    EXPECT_TRUE(declarations.isColumnHidden(7));
    EXPECT_EQ(declarations.model()->headerData(7, Qt::Horizontal).toString(), "Status confirmare");
    const auto& columns = qobject_cast<GridModel*>(declarations.model())->GridColumns();
    EXPECT_EQ(declarations.columnWidth(0), ColumnNeed(&declarations, columns[0])) << "Nr. crt. keeps its need";
    int sum = 0;
    for (int c = 0; c < 7; ++c) {
        EXPECT_GE(declarations.columnWidth(c), ColumnNeed(&declarations, columns[size_t(c)])) << c;
        sum += declarations.columnWidth(c);
    }
    EXPECT_EQ(sum, ListAvailableWidth(&declarations));

    QTableView vehicles;
    ConfigureDeclarationGrid(&vehicles, f.dm->qAvizeMod, 3);
    ASSERT_EQ(vehicles.model()->columnCount(), 5);
    EXPECT_EQ(vehicles.model()->headerData(3, Qt::Horizontal).toString(), "numar incarcare");
}

TEST(Filters, TypedTextShowsExactlyTheMatchingRows)
{
    Fixture f;
    f.Add(1, 1, 0, "Ştefan Construcţii SRL", "2024-03-01");
    f.Add(2, 1, 0, "O'Brien Trade", "2023-11-20");
    f.Add(3, 1, 0, "ştefania_x", "2024-05-05");
    f.Add(4, 1, 0, "Alfa", "2024-07-07");
    f.Add(11, 0, 1, "abc test", "2024-01-01");
    f.Add(12, 0, 12, "ABC other program", "2024-01-01");
    f.Add(13, 0, 2, "abc", "2023-01-01");
    f.Reload();
    InvoiceListPanel sent(InvoiceListPanel::Kind::Sent, f.main);
    InvoiceListPanel received(InvoiceListPanel::Kind::Received, f.main);

    const struct
    {
        InvoiceListPanel* panel;
        std::vector<std::pair<const char*, const char*>> typed;
        bool otherPrograms;
        const char* text;
        std::vector<qint64> ids;
    } cases[] = {
        {&received, {{"partener", "ştefan"}}, false, "upper(partener) like '%ŞTEFAN%'", {1, 3}},
        {&received, {{"partener", "o'b"}}, false, "upper(partener) like '%O'B%'", {2}},
        {&received, {{"partener", "n c"}}, false, "upper(partener) like '%N C%'", {1}},
        {&received, {{"partener", "ţ"}}, false, "upper(partener) like '%Ţ%'", {1}},
        {&received, {{"partener", "a_x"}}, false, "upper(partener) like '%A_X%'", {3}},
        {&received,
         {{"data_f", "2024"}, {"partener", "fan"}},
         false,
         "data_f like '%2024%' and upper(partener) like '%FAN%'",
         {1, 3}},
        {&received, {{"partener", "   "}}, false, "", {1, 2, 3, 4}},
        {&received, {{"cif", " 10 "}}, false, "cif like '% 10 %'", {}},
        {&sent,
         {{"data_f", "2024"}, {"partener", "abc"}},
         false,
         "data_f like '%2024%' and upper(partener) like '%ABC%' and status<=11",
         {11}},
        {&sent,
         {{"data_f", "2024"}, {"partener", "abc"}},
         true,
         "data_f like '%2024%' and upper(partener) like '%ABC%'",
         {11, 12}},
        {&sent, {}, false, "status<=11", {11, 13}},
        {&sent, {}, true, "", {11, 12, 13}},
    };
    for (const auto& c : cases) {
        SetConfigValue(*f.dm, "descarca_facturi_alte_programe", YesNoText(c.otherPrograms));
        c.panel->ListHide();
        c.panel->ListShow();
        for (const auto& [field, text] : c.typed)
            Type(c.panel->FilterBox(field), QString::fromUtf8(text));
        c.panel->RebuildFilter(); // the setting is read again
        Dataset& list = c.panel == &sent ? f.dm->qFacturi : f.dm->qFactPrimite;
        EXPECT_EQ(list.FilterText(), QString::fromUtf8(c.text));
        EXPECT_EQ(list.Filtered(), !QString::fromUtf8(c.text).isEmpty()) << c.text;
        EXPECT_EQ(Ids(list), c.ids) << c.text;
        EXPECT_EQ(c.panel->Grid()->model()->rowCount(), int(c.ids.size())) << c.text;
    }
}

// A box the user clicks into has the columns its search reads laid out as it takes the focus, so
// the first letter typed lays none out; clicked again after the list was read anew (the focus
// kept), it lays them out again. The focus the window gives its first box as it opens lays
// nothing out.
TEST(Filters, FocusIntoABoxPreparesItsSearch)
{
    Fixture f;
    f.Add(1, 0, 1, "Ştefan Construcţii Industriale și Distribuție SRL");
    f.Add(2, 0, 12, "ştefania_x");
    f.Add(3, 0, 2, "ŞTEFĂNESCU & FIII");
    f.Add(4, 0, 2, "Alfa");
    f.Reload();
    // The statuses of the list's own rule are laid out with each view of it, which reads them.
    const int opened = f.dm->qFacturi.FilterColumnsMade();
    InvoiceListPanel sent(InvoiceListPanel::Kind::Sent, f.main);
    sent.resize(924, 400);
    sent.show();
    sent.activateWindow();
    for (int i = 0; i < 100 && !sent.isActiveWindow(); ++i)
        Pump();
    ASSERT_TRUE(sent.isActiveWindow());
    sent.ListShow();
    Dataset& list = f.dm->qFacturi;
    ASSERT_EQ(list.FilterText(), "status<=11");
    QLineEdit* box = sent.FilterBox("partener");
    ASSERT_TRUE(qobject_cast<QLineEdit*>(sent.focusWidget())) << "the window gave its first box the focus";
    EXPECT_EQ(list.FilterColumnsMade(), opened) << "which lays nothing out: the user has not moved there";

    int made = list.FilterColumnsMade();
    box->setFocus(Qt::MouseFocusReason);
    Pump();
    ASSERT_TRUE(box->hasFocus());
    EXPECT_EQ(list.FilterColumnsMade(), made + 1) << "the focus laid the partners out";
    Type(box, "ş");
    EXPECT_EQ(Ids(list), (std::vector<qint64>{1, 3}));
    EXPECT_EQ(list.FilterColumnsMade(), made + 1) << "the first letter found them laid out";
    Key(box, Qt::Key_Backspace);

    // The list read again under a box that kept the focus: a click lays the columns out again.
    f.Reload();
    made = list.FilterColumnsMade();
    const QPoint centre = box->rect().center();
    QMouseEvent press(QEvent::MouseButtonPress, centre, box->mapToGlobal(centre), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(box, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, centre, box->mapToGlobal(centre), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(box, &release);
    EXPECT_EQ(list.FilterColumnsMade(), made + 1) << "the click laid the partners out";
    Type(box, "alf");
    EXPECT_EQ(Ids(list), (std::vector<qint64>{4}));
    EXPECT_EQ(list.FilterColumnsMade(), made + 1);
}

TEST(Filters, KeptTextsSurviveARestart)
{
    Fixture f;
    f.Add(1, 1, 0, "Alfa", "2024-01-01", "15");
    f.Add(2, 1, 0, "Beta", "2024-01-01", "22");
    f.Add(3, 0, 1, "Gama", "2024-01-01", "51");
    f.Reload();
    SetConfigValue(*f.dm, "salveaza_filtrele", "True");
    {
        InvoiceListPanel received(InvoiceListPanel::Kind::Received, f.main);
        InvoiceListPanel sent(InvoiceListPanel::Kind::Sent, f.main);
        received.ListShow();
        Type(received.FilterBox("idincarcare"), "5");
        EXPECT_EQ(f.dm->qFactPrimite.RecordCount(), 1);
        received.ListHide();
        EXPECT_EQ(received.FilterBox("idincarcare")->text(), "");
        EXPECT_FALSE(f.dm->qFactPrimite.Filtered());
        // Hiding the window hides both lists; the one not on screen must not wipe its kept texts.
        received.ListHide();
        sent.ListHide();
        EXPECT_EQ(GetConfigValue(*f.dm, "primite_nrinc_filter", "?"), "5");
    }
    f.Restart();
    InvoiceListPanel received(InvoiceListPanel::Kind::Received, f.main);
    received.ListShow();
    EXPECT_EQ(received.FilterBox("idincarcare")->text(), "5");
    EXPECT_EQ(f.dm->qFactPrimite.FilterText(), "idincarcare like '%5%'");
    EXPECT_EQ(Ids(f.dm->qFactPrimite), std::vector<qint64>{1});

    // Without the setting every show starts with empty boxes.
    received.ListHide();
    SetConfigValue(*f.dm, "salveaza_filtrele", "False");
    received.ListShow();
    EXPECT_EQ(received.FilterBox("idincarcare")->text(), "");
    EXPECT_EQ(f.dm->qFactPrimite.RecordCount(), 2);
}

TEST(Filters, BoxesFollowTheirColumns)
{
    Fixture f;
    InvoiceListPanel panel(InvoiceListPanel::Kind::Sent, f.main);
    panel.resize(905, 400);
    panel.show();
    Pump();
    QHeaderView* header = panel.Grid()->horizontalHeader();
    header->moveSection(header->visualIndex(5), header->count() - 1); // "Data transmisie" to the end
    Pump();
    for (const char* field :
         {"data_f", "numar_f", "cif", "cifcl", "incarcat", "idincarcare", "id_anaf", "partener", "adaugat"}) {
        QLineEdit* box = panel.FilterBox(field);
        const QRect column = panel.ColumnRect(field, box->parentWidget());
        EXPECT_EQ(box->x(), column.x()) << field;
        EXPECT_EQ(box->width(), column.width()) << field;
    }
    EXPECT_GT(panel.FilterBox("incarcat")->x(), panel.FilterBox("adaugat")->x());
}

TEST(Filters, ColumnChooserHidesAColumnAndItsBox)
{
    Fixture f;
    InvoiceListPanel panel(InvoiceListPanel::Kind::Sent, f.main);
    panel.resize(905, 400);
    panel.show();
    Pump();
    auto* grid = panel.ListGrid();
    const int partner = grid->ColumnOf("partener");
    QTimer::singleShot(0, &panel, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), "Select columns");
        dialog->findChild<QListWidget*>()->item(partner)->setCheckState(Qt::Unchecked);
        dialog->findChild<QPushButton*>()->click();
    });
    grid->ChooseColumns();
    EXPECT_TRUE(grid->isColumnHidden(partner));
    EXPECT_FALSE(panel.FilterBox("partener")->isVisible());
    EXPECT_TRUE(panel.FilterBox("data_f")->isVisible());
}

TEST(Commands, CopyAndDelete)
{
    Fixture f;
    InvoiceListPanel received(InvoiceListPanel::Kind::Received, f.main);
    QApplication::clipboard()->setText("before");
    received.CopyDownloadIndex();
    EXPECT_EQ(QApplication::clipboard()->text(), "before") << "an empty list copies nothing";

    f.Add(1, 1, 0, "Alfa", "2024-01-01", "4001", "5001");
    f.Reload();
    received.CopyDownloadIndex();
    EXPECT_EQ(QApplication::clipboard()->text(), "5001");
    received.CopyUploadIndex();
    EXPECT_EQ(QApplication::clipboard()->text(), "4001");

    f.shell.BeginBusy(3);
    received.DeleteReceivedInvoice();
    EXPECT_TRUE(f.shell.questions.isEmpty()) << "nothing is asked while busy";
    f.shell.EndBusy();

    received.DeleteReceivedInvoice(); // No is the default
    EXPECT_EQ(f.shell.questions, QStringList{"ATENTIE!|Doriti sa stergeti factura selectata?"});
    EXPECT_EQ(f.dm->qFactPrimite.RecordCount(), 1);

    f.shell.yesNoAnswers = {true};
    received.DeleteReceivedInvoice();
    EXPECT_EQ(f.dm->qFactPrimite.RecordCount(), 0);
    EXPECT_EQ(f.dm->db.Scalar("select sters from facturi where id=1").toInt(), 1);
}

TEST(BadRows, ShowWithoutACrash)
{
    Fixture f;
    f.dm->db.Execute("insert into facturi (id,tip,sters,status,partener,total0,data_f) values "
                     "(1,1,0,NULL,NULL,NULL,NULL),(2,1,0,99,:long,'x',20240101),(3,1,0,'abc','',1e300,'2024'),"
                     "(4,1,0,-5,'Ω ş ț',0,X'00ff')",
                     {{"long", QString(20000, QLatin1Char('W'))}});
    f.Reload();
    InvoiceListPanel panel(InvoiceListPanel::Kind::Received, f.main);
    panel.resize(905, 400);
    panel.show();
    Type(panel.FilterBox("partener"), "w");
    EXPECT_EQ(f.dm->qFactPrimite.RecordCount(), 1);
    panel.FilterBox("partener")->clear();
    EXPECT_EQ(panel.Grid()->model()->rowCount(), 4);
    const QImage image = panel.Grid()->grab().toImage();
    EXPECT_FALSE(image.isNull());
    for (int r = 0; r < 4; ++r) {
        panel.Grid()->selectRow(r);
        panel.CopyDownloadIndex();
    }
}
