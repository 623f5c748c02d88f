/*
 * A dialog that keeps the list of companies, each a name and a tax code, held in the data module's
 * qCifuri dataset. The grid browses the rows, and the two boxes below it mirror the current row.
 * Adding or modifying calls BeginCompanyEdit and keeps its result in m_oldCif, then locks the
 * button bar and the grid. "De acord" passes the boxes and m_oldCif to PostCompanyEdit, and
 * "Renunta" cancels the dataset; both return to browse mode. Keys are caught by an event filter on
 * the grid and both boxes, and closing is refused while a row is being edited.
 */
#include "app/tfcifuri.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "app/grid.h"
#include "common/shell.h"
#include "storage/companies.h"
#include "storage/tdm.h"

namespace {
// These are field names in qCifuri, used as grid column keys and to read the current row; kName
// also names the name box.
const QString kCif = QStringLiteral("cif");
const QString kName = QStringLiteral("nume");

QPushButton* Button(const QString& name, const QString& text, QWidget* parent, QLayout* layout)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setAutoDefault(false); // Enter belongs to the keyboard table, not to a default button
    layout->addWidget(button);
    return button;
}

bool IsEnter(int key)
{
    // Both the main Return key and the keypad Enter count.
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}
} // namespace

TfCifuri::TfCifuri(Tdm& dm, QWidget* parent) : QDialog(parent), m_dm(dm)
{
    setWindowTitle(QStringLiteral("Actuailizare coduri fiscale pentru transmisie si primire"));
    resize(552, 298);
    auto* layout = new QVBoxLayout(this);

    m_buttonBar = new QWidget(this);
    m_buttonBar->setObjectName(QStringLiteral("panbut"));
    auto* bar = new QHBoxLayout(m_buttonBar);
    bar->setContentsMargins(0, 0, 0, 0);
    connect(Button(QStringLiteral("adauga"), QStringLiteral("Adauga"), m_buttonBar, bar), &QPushButton::clicked, this,
            &TfCifuri::adaugaClick);
    connect(Button(QStringLiteral("modifica"), QStringLiteral("Modifica"), m_buttonBar, bar), &QPushButton::clicked,
            this, &TfCifuri::modificaClick);
    connect(Button(QStringLiteral("sterge"), QStringLiteral("Sterge"), m_buttonBar, bar), &QPushButton::clicked, this,
            &TfCifuri::stergeClick);
    // This goes through the overridden reject, which does nothing while a row is being edited.
    connect(Button(QStringLiteral("inchide"), QStringLiteral("Inchide"), m_buttonBar, bar), &QPushButton::clicked, this,
            &QDialog::reject);
    bar->addStretch();
    layout->addWidget(m_buttonBar);

    m_grid = new DataGrid(this);
    m_grid->setObjectName(QStringLiteral("dbg"));
    m_grid->SetPlain(true);
    // The first column has no field and shows the row number; 41 + 330 + 146 px are the design
    // widths.
    m_grid->SetDataset(&m_dm.qCifuri, {{QString(), kRowNumberTitle, 41},
                                       {kName, QStringLiteral("Nume"), 330},
                                       {kCif, QStringLiteral("C.I.F."), 146}});
    m_grid->setItemDelegate(new StatusRowDelegate(StatusRowDelegate::Palette::None, m_grid));
    layout->addWidget(m_grid, 1);

    m_editPanel = new QWidget(this);
    m_editPanel->setObjectName(QStringLiteral("panEd"));
    auto* edit = new QGridLayout(m_editPanel);
    edit->setContentsMargins(0, 0, 0, 0);
    m_name = new QLineEdit(m_editPanel);
    m_name->setObjectName(kName);
    m_cif = new QLineEdit(m_editPanel);
    m_cif->setObjectName(QStringLiteral("cui"));
    // A numeric column's box: a sign and digits only.
    m_cif->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[+-]?[0-9]*")), m_cif));
    edit->addWidget(new QLabel(QStringLiteral("Nume"), m_editPanel), 0, 0);
    edit->addWidget(m_name, 0, 1);
    edit->addWidget(new QLabel(QStringLiteral("C.I.F."), m_editPanel), 1, 0);
    edit->addWidget(m_cif, 1, 1);
    auto* editButtons = new QHBoxLayout();
    editButtons->addStretch();
    connect(Button(QStringLiteral("Button12"), QStringLiteral("Renunta"), m_editPanel, editButtons),
            &QPushButton::clicked, this, &TfCifuri::Button12Click);
    connect(Button(QStringLiteral("Button13"), QStringLiteral("De acord"), m_editPanel, editButtons),
            &QPushButton::clicked, this, &TfCifuri::Button13Click);
    edit->addLayout(editButtons, 2, 0, 1, 2);
    layout->addWidget(m_editPanel);

    // With these filters, eventFilter sees the key presses of the grid and both boxes before the
    // widgets do.
    for (QObject* o : {static_cast<QObject*>(m_grid), static_cast<QObject*>(m_name), static_cast<QObject*>(m_cif)})
        o->installEventFilter(this);
    // While browsing, the boxes follow the current row; while editing they are left alone so typed
    // text is not overwritten.
    connect(&m_dm.qCifuri, &Dataset::CurrentChanged, this, [this] {
        if (!m_editing)
            FillEditsFromRow();
    });
    // The dialog starts in browse mode: the bar and grid are enabled and the edit panel is
    // disabled.
    SetEditMode(false);
}

void TfCifuri::SetEditMode(bool editing)
{
    // m_editing also gates Button13Click, stergeClick, reject and closeEvent.
    m_editing = editing;
    m_buttonBar->setEnabled(!editing);
    m_grid->setEnabled(!editing);
    m_editPanel->setEnabled(editing);
}

void TfCifuri::FillEditsFromRow()
{
    Dataset& list = m_dm.qCifuri;
    // In Browse state a row is read only when Eof() is false, so an empty list clears the boxes.
    // In any other state, for example while a row is being added, the row is read even at Eof.
    const bool row = list.IsOpen() && (list.GetState() != Dataset::State::Browse || !list.Eof());
    m_name->setText(row ? list.AsString(kName) : QString());
    m_cif->setText(row ? list.AsString(kCif) : QString());
}

void TfCifuri::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The dataset is opened on the first show only, and reused on later shows.
    if (!m_dm.qCifuri.IsOpen())
        m_dm.qCifuri.Open();
    FillEditsFromRow();
    m_grid->setFocus();
}

void TfCifuri::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    std::vector<int> widths;
    for (int i = 0; i < m_grid->model()->columnCount(); ++i)
        widths.push_back(m_grid->columnWidth(i));
    // "Nr. crt." whole in the font in use (wider at scale 2 than the design's 41 px).
    if (!widths.empty())
        widths.front() = std::max(41, ColumnNeed(m_grid, m_grid->Model()->GridColumns().front()));
    const std::vector<int> fitted = KeepFirstColumnWidths(m_grid->width(), widths);
    for (int i = 0; i < int(fitted.size()); ++i)
        m_grid->setColumnWidth(i, fitted[size_t(i)]);
}

void TfCifuri::adaugaClick()
{
    StartEdit(true);
}

void TfCifuri::modificaClick()
{
    StartEdit(false);
}

void TfCifuri::StartEdit(bool add)
{
    // The value is kept for PostCompanyEdit and read before edit mode is set. FillEditsFromRow is
    // then called directly, because the CurrentChanged handler skips refills while editing.
    m_oldCif = BeginCompanyEdit(m_dm, add);
    SetEditMode(true);
    FillEditsFromRow();
    m_name->setFocus();
}

void TfCifuri::Button13Click()
{
    if (!m_editing)
        return;
    // On a failed post the dialog stays in edit mode with the boxes unchanged, so the user can
    // correct them.
    if (!PostCompanyEdit(m_dm, m_name->text(), m_cif->text(), m_oldCif)) {
        m_name->setFocus();
        return;
    }
    SetEditMode(false);
    FillEditsFromRow();
    m_grid->setFocus();
}

void TfCifuri::Button12Click()
{
    // Cancel drops the unsaved row before browse mode returns, so the refill shows the row as it
    // is now stored.
    m_dm.qCifuri.Cancel();
    SetEditMode(false);
    FillEditsFromRow();
    m_grid->setFocus();
}

void TfCifuri::stergeClick()
{
    if (m_editing)
        return;
    // The boxes are refilled only when DeleteCurrentCompany reports a deletion.
    if (DeleteCurrentCompany(m_dm))
        FillEditsFromRow();
}

void TfCifuri::reject()
{
    if (m_editing)
        return; // the row is saved or cancelled first
    QDialog::reject();
}

void TfCifuri::closeEvent(QCloseEvent* event)
{
    // While editing, the window's close button is ignored, just as reject is.
    if (m_editing)
        event->ignore();
    else
        QDialog::closeEvent(event);
}

bool TfCifuri::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return QDialog::eventFilter(watched, event);
    const int key = static_cast<QKeyEvent*>(event)->key();
    // Each key action is wrapped so that a std::exception is shown through the shell and the key
    // still counts as handled. Any other exception goes on to TivraApplication::notify.
    auto run = [this](auto&& action) {
        try {
            action();
        } catch (const std::exception& e) {
            m_dm.shell.ShowMessage(QString::fromStdString(e.what()));
        }
        return true;
    };
    // In the grid, Enter modifies the row, Escape closes the dialog and Delete deletes the row.
    if (watched == m_grid) {
        if (IsEnter(key))
            return run([this] { modificaClick(); });
        if (key == Qt::Key_Escape)
            return run([this] { reject(); });
        if (key == Qt::Key_Delete)
            return run([this] { stergeClick(); });
    } else if (watched == m_name) {
        // In the name box, Enter moves to the tax code box and Escape cancels the edit. From
        // there, Enter saves, so Enter, Enter runs a full save.
        if (IsEnter(key)) {
            m_cif->setFocus();
            return true;
        }
        if (key == Qt::Key_Escape)
            return run([this] { Button12Click(); });
    } else if (watched == m_cif) {
        if (IsEnter(key))
            return run([this] { Button13Click(); });
        if (key == Qt::Key_Escape) {
            m_name->setFocus();
            return true;
        }
    }
    // Every other key goes to the base filter and then on to the widget itself.
    return QDialog::eventFilter(watched, event);
}
