#include "app/tflog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShowEvent>
#include <QVBoxLayout>

#include "app/grid.h"
#include "app/windowplace.h"
#include "common/shell.h"
#include "storage/log.h"
#include "storage/maintenance.h"
#include "storage/tdm.h"

TfLog::TfLog(Tdm& dm, Shell& shell, QWidget* parent) : QDialog(parent), m_dm(dm), m_shell(shell)
{
    setWindowTitle(QStringLiteral("Vizualizare log erori"));
    resize(804, 585);
    auto* layout = new QVBoxLayout(this);

    m_grid = new DataGrid(this);
    m_grid->setObjectName(QStringLiteral("JvDBUltimGrid1"));
    m_grid->setFixedHeight(242);
    m_grid->SetDataset(&m_dm.qLogError, {{QStringLiteral("tip"), QStringLiteral("Eroare"), kMessageWidth},
                                         {QStringLiteral("data"),
                                          QStringLiteral("Data"),
                                          kTimeWidth,
                                          Qt::AlignHCenter,
                                          {},
                                          false,
                                          QStringLiteral("2026-12-31 23:59:59")}});
    // A message longer than its cell ends in "…" and shows whole in its tooltip (and below).
    m_grid->setItemDelegate(new StatusRowDelegate(StatusRowDelegate::Palette::None, m_grid));
    // Reading the journal again resets the grid's columns: they are fitted once more.
    connect(m_grid->model(), &QAbstractItemModel::modelReset, this, &TfLog::FitColumns, Qt::QueuedConnection);
    layout->addWidget(m_grid);
    // More rows once the last one read comes into view; all of them once sorted by a title (the
    // grid has sorted the rows read by then).
    connect(m_grid->verticalScrollBar(), &QScrollBar::valueChanged, this, &TfLog::ShowMoreAtEnd);
    connect(m_grid->verticalScrollBar(), &QScrollBar::rangeChanged, this, &TfLog::ShowMoreAtEnd);
    connect(m_grid->horizontalHeader(), &QHeaderView::sectionClicked, this, [this] {
        if (!m_dm.qLogError.Sort().empty() && MayHaveMore())
            ReadRows(-1);
    });

    m_memo = new QPlainTextEdit(this);
    m_memo->setObjectName(QStringLiteral("DBMemo1"));
    m_memo->setReadOnly(true);
    layout->addWidget(m_memo, 1);
    connect(&m_dm.qLogError, &Dataset::CurrentChanged, this, &TfLog::ShowCurrentText);

    auto* buttons = new QHBoxLayout();
    m_close = new QPushButton(QStringLiteral("Inchide"), this);
    m_close->setObjectName(QStringLiteral("renunta"));
    m_maintenance = new QPushButton(QStringLiteral("Mentenanta baza"), this);
    m_maintenance->setObjectName(QStringLiteral("Button2"));
    m_clear = new QPushButton(QStringLiteral("Goleste jurnalul"), this);
    m_clear->setObjectName(QStringLiteral("Button1"));
    for (QPushButton* b : {m_close, m_maintenance, m_clear}) {
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    buttons->addStretch();
    layout->addLayout(buttons);

    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("pb"));
    m_progress->setRange(0, kDatabaseMaintenanceSteps);
    m_progress->hide();
    layout->addWidget(m_progress);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("sb"));
    m_status->setMinimumWidth(300);
    m_status->hide();
    layout->addWidget(m_status);

    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_clear, &QPushButton::clicked, this, [this] {
        try {
            ClearErrors();
        } catch (const std::exception& e) {
            m_shell.ShowMessage(QString::fromStdString(e.what()));
        }
    });
    connect(m_maintenance, &QPushButton::clicked, this, [this] {
        try {
            RunMaintenance();
        } catch (const std::exception& e) {
            m_shell.ShowMessage(QString::fromStdString(e.what()));
        }
    });
}

void TfLog::ShowCurrentText()
{
    Dataset& list = m_dm.qLogError;
    m_memo->setPlainText(list.IsOpen() && !list.Eof() ? list.AsString(QStringLiteral("tip")) : QString());
}

void TfLog::showEvent(QShowEvent* event)
{
    // Its design size, smaller where the screen is (a large scale factor), over the main window.
    if (!event->spontaneous())
        if (const QScreen* screen = parentWidget() ? parentWidget()->screen() : this->screen()) {
            QRect place = WindowGeometryFor(QSize(804, 585), screen->availableGeometry(), QMargins(4, 30, 4, 4));
            if (parentWidget() && place.size() == QSize(804, 585))
                place.moveCenter(parentWidget()->geometry().center());
            setGeometry(place);
        }
    QDialog::showEvent(event);
    // Every showing reads the journal again: its newest rows, all of them when sorted by a title.
    m_shown = m_dm.qLogError.Sort().empty() ? kFirstRows : -1;
    m_dm.qLogError.Close();
    m_dm.qLogError.SetParams({{QStringLiteral("shown"), m_shown}});
    m_dm.qLogError.Open();
    ShowCurrentText();
    FitColumns();
}

bool TfLog::MayHaveMore() const
{
    return m_shown >= 0 && m_dm.qLogError.IsOpen() && m_dm.qLogError.RecordCount() >= m_shown;
}

void TfLog::ShowMoreAtEnd()
{
    const QScrollBar* bar = m_grid->verticalScrollBar();
    if (m_reading || !isVisible() || bar->maximum() <= 0 || bar->value() < bar->maximum() || !MayHaveMore())
        return;
    ReadRows(m_shown * 2);
}

void TfLog::ReadRows(int rows)
{
    Dataset& list = m_dm.qLogError;
    QScrollBar* bar = m_grid->verticalScrollBar();
    const int at = bar->value();
    const int current = list.RecNo();
    const bool inReadOrder = list.Sort().empty();
    m_reading = true;
    m_shown = rows;
    list.SetParams({{QStringLiteral("shown"), m_shown}});
    list.Refresh(); // back on a row of the current one's time
    // Read in the same order, the rows read before come first as they were: the current row by
    // its place (rows of one time share the key).
    if (inReadOrder && current >= 0 && current < list.RecordCount())
        list.SetRecNo(current);
    // The grid follows the current row; the list stays where it was scrolled to.
    m_grid->doItemsLayout();
    bar->setValue(at);
    m_reading = false;
}

void TfLog::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    FitColumns();
}

void TfLog::FitColumns()
{
    // The columns share the grid's width in the proportion of their design widths; the time
    // keeps at least what it needs to show whole.
    const int available = ListAvailableWidth(m_grid);
    if (available <= 0)
        return;
    const int time = std::max(available * kTimeWidth / (kMessageWidth + kTimeWidth),
                              ColumnNeed(m_grid, m_grid->Model()->GridColumns()[1]));
    m_grid->setColumnWidth(0, std::max(available - time, 1));
    m_grid->setColumnWidth(1, time);
}

void TfLog::done(int result)
{
    if (m_running)
        return; // the maintenance ends first
    m_dm.qLogError.Close();
    QDialog::done(result);
}

TfLog::~TfLog()
{
    // The dialog hides its children as it goes, which moves the grid's scroll bar: nothing of
    // this window may answer by then.
    m_grid->verticalScrollBar()->disconnect(this);
    m_grid->horizontalHeader()->disconnect(this);
}

void TfLog::ClearErrors()
{
    HideListedErrors(m_dm);
    ShowCurrentText();
}

void TfLog::RunMaintenance()
{
    if (m_running)
        return;
    m_running = true;
    for (QPushButton* b : {m_close, m_maintenance, m_clear})
        b->setEnabled(false);
    m_progress->setValue(0);
    m_progress->show();
    m_status->show();
    int step = 0;
    const QStringList failed = RunDatabaseMaintenance(m_dm, [&](const QString& text) {
        m_progress->setValue(step++);
        m_status->setText(text);
        m_shell.ProcessMessages();
    });
    m_progress->setValue(kDatabaseMaintenanceSteps);
    m_progress->hide();
    m_status->hide();
    for (QPushButton* b : {m_close, m_maintenance, m_clear})
        b->setEnabled(true);
    m_running = false;
    if (isVisible()) {
        m_dm.qLogError.Refresh();
        ShowCurrentText();
    }
    ShowMessageLogged(m_dm, DatabaseMaintenanceSummary(failed));
}
