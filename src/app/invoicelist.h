#pragma once

#include <vector>

#include <QHash>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QTableView>
#include <QWidget>

#include "storage/dataset.h"

struct MainContext;
class DataGrid;

// One of the two invoice lists of the e-Factura tab: the grid over the sent (qFacturi) or the
// received (qFactPrimite) invoices, coloured by status, with nine filter boxes kept over their
// columns and a row for the list's command buttons.
class InvoiceListPanel : public QWidget
{
    Q_OBJECT
public:
    enum class Kind
    {
        Sent,
        Received
    };

    InvoiceListPanel(Kind kind, MainContext& main, QWidget* parent = nullptr);
    ~InvoiceListPanel() override;

    Kind GetKind() const { return m_kind; }
    QTableView* Grid() const;
    DataGrid* ListGrid() const { return m_grid; }
    // Where the main window puts the list's command buttons.
    QHBoxLayout* ButtonRow() const { return m_buttonRow; }

    // The list's tab is shown: align the boxes, bring back the kept filter texts (when
    // "salveaza_filtrele" is set) and apply them.
    void ListShow();
    // The list's tab is hidden: keep the filter texts (when "salveaza_filtrele" is set), then
    // empty the boxes.
    void ListHide();
    // Places each filter box over its field's column, as wide as the column plus 2.
    void AlignFilters();
    // Builds the list's filter from the boxes and applies it.
    void RebuildFilter();
    // Fits the columns to the grid's width, then realigns the boxes.
    void FitColumns();
    // The grid's width at which every column shows its title and its typical value whole.
    int NeededWidth() const;
    // The grid's width at which the columns also show their longer values whole (30-character
    // document numbers).
    int WantedWidth() const;
    // The column of `field` is made at least `width` wide (a button sits over it).
    void SetColumnMinimum(const QString& field, int width);

    // The box filtering `field` (e.g. "data_f", "partener"); nullptr when there is none.
    QLineEdit* FilterBox(const QString& field) const;
    // Where the column of `field` lies, in the coordinates of `widget` (a box row, or the tab of the
    // copy buttons).
    QRect ColumnRect(const QString& field, const QWidget* widget) const;

    // "Copiaza nr. incarcare" / "Copiaza nr. descarcare": the current row's index to the clipboard.
    void CopyUploadIndex();
    void CopyDownloadIndex();
    // "Sterge" of the received list: asks in "ATENTIE!" (No by default), then marks the invoice deleted.
    void DeleteReceivedInvoice();

Q_SIGNALS:
    // The boxes were realigned over the columns (a resize, a moved or resized column, a scroll).
    void FiltersAligned();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Box
    {
        QString field;
        QString key; // the box's name, also the setting that keeps its text
        bool upper;  // the condition compares upper-cased text
        QLineEdit* edit;
    };

    Dataset& List() const;
    void CopyField(const QString& field);
    void SetBoxTexts(const QStringList& texts);

    Kind m_kind;
    MainContext& m_main;
    DataGrid* m_grid = nullptr;
    QWidget* m_filterRow = nullptr;
    QHBoxLayout* m_buttonRow = nullptr;
    std::vector<Box> m_boxes;
    QHash<QString, int> m_minimumWidths;
    // Set between ListShow and ListHide: only then do the boxes hold what the user typed, so
    // only then may a hide keep them.
    bool m_shown = false;
};

// The painter, the columns and the width rule of the four e-Transport grids: `dataset` is the list
// of declarations of kind `tip` (0 qAvize, 1 qAvizeCorectii, 2 qAvizeStergeri, 3 qAvizeMod).
void ConfigureDeclarationGrid(QTableView* grid, Dataset& dataset, int tip);
