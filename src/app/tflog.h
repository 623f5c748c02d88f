#pragma once

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class DataGrid;
class Shell;
class Tdm;

// The error journal: the log rows of category "Eroare", newest first, a way to hide them all and
// the database maintenance.
class TfLog : public QDialog
{
    Q_OBJECT
public:
    TfLog(Tdm& dm, Shell& shell, QWidget* parent = nullptr);
    ~TfLog() override;

    DataGrid* Grid() const { return m_grid; }
    QPlainTextEdit* Memo() const { return m_memo; }
    QPushButton* ClearButton() const { return m_clear; }
    QPushButton* MaintenanceButton() const { return m_maintenance; }

    // "Goleste jurnalul": hides every listed row; nothing is deleted here.
    void ClearErrors();
    // "Mentenanta baza": runs the maintenance steps with their progress, then says how it went.
    void RunMaintenance();

    void done(int result) override;

    // The columns' design widths, which their fitted widths keep in proportion.
    static constexpr int kMessageWidth = 627;
    static constexpr int kTimeWidth = 159;
    void FitColumns();

    // The window reads the newest listed rows first, this many, and twice as many each time the
    // list is scrolled to its last row while more may follow; a sort by a column title reads them
    // all (the order of every row, not of those read).
    static constexpr int kFirstRows = 500;
    // How many rows the list reads now (-1: all).
    int RowsShown() const { return m_shown; }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void ShowCurrentText();
    // Reads the list again with room for `rows` rows (-1 all), where the grid was scrolled to.
    void ReadRows(int rows);
    // Whether the list may hold rows beyond those read.
    bool MayHaveMore() const;
    void ShowMoreAtEnd();

    Tdm& m_dm;
    Shell& m_shell;
    DataGrid* m_grid = nullptr;
    QPlainTextEdit* m_memo = nullptr;
    QPushButton* m_close = nullptr;
    QPushButton* m_maintenance = nullptr;
    QPushButton* m_clear = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_status = nullptr;
    bool m_running = false;
    int m_shown = kFirstRows;
    bool m_reading = false;
};
