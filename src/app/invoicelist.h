#pragma once

#include <QHBoxLayout>
#include <QLineEdit>
#include <QTableView>
#include <QWidget>

#include "storage/dataset.h"

struct MainContext;
class DataGrid;

// One of the two invoice lists of the e-Factura tab: the grid over the sent (qFacturi) or the
// received (qFactPrimite) invoices, coloured by status, with a row of filter boxes aligned under
// the filtered columns and a row for the list's command buttons.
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
    // Where the main window puts the list's command buttons.
    QHBoxLayout* ButtonRow() const { return m_buttonRow; }

    // The tab became visible: fit the columns, fill the filter boxes (kept texts when
    // "salveaza_filtrele" is set) and apply them.
    void ListShow();
    // The tab is hidden: keep the filter texts when "salveaza_filtrele" is set.
    void ListHide();
    // Places each filter box under its column, as wide as the column.
    void AlignFilters();
    // Builds the list's filter from the boxes and applies it.
    void RebuildFilter();

    // The filter boxes by the field they filter (e.g. "data_f", "partener"); nullptr when absent.
    QLineEdit* FilterBox(const QString& field) const;
    // Copies the current row's download / upload index to the clipboard.
    void CopyDownloadIndex();
    void CopyUploadIndex();
    // Deletes the current received invoice after asking in "ATENTIE!" (No by default).
    void DeleteReceivedInvoice();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct FilterBox
    {
        QString field;
        QString configKey; // the kept text's setting
        bool upper;        // compared upper-cased
        QLineEdit* edit;
    };

    Dataset& List() const;
    void FitColumns();
    void LoadFilterTexts();
    void SaveFilterTexts();

    Kind m_kind;
    MainContext& m_main;
    DataGrid* m_grid = nullptr;
    QWidget* m_filterRow = nullptr;
    QHBoxLayout* m_buttonRow = nullptr;
    std::vector<FilterBox> m_filters;
    bool m_loadingFilters = false;
};

// The painter and the column widths of the four e-Transport grids.
void ConfigureDeclarationGrid(QTableView* grid, Dataset& dataset);

// The column width rule of the lists: the columns listed in `fixed` keep their width and the
// others share what is left of `clientWidth` in the proportion of their design widths.
// Returns the new widths in column order.
std::vector<int> FitColumnWidths(int clientWidth, const std::vector<int>& designWidths,
                                 const std::vector<bool>& fixed);
