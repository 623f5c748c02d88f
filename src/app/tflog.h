#pragma once

#include <QDialog>

class QPushButton;
class DataGrid;
class Shell;
class Tdm;

// The error journal: the log rows of category "Eroare", a soft clear and the database maintenance.
class TfLog : public QDialog
{
    Q_OBJECT
public:
    TfLog(Tdm& dm, Shell& shell, QWidget* parent = nullptr);

    DataGrid* Grid() const { return m_grid; }
    // "Sterge": hides every listed error row.
    void ClearErrors();
    // "Mentenanta": runs the maintenance steps with progress in the status bar.
    void RunMaintenance();

protected:
    void showEvent(QShowEvent* event) override;

private:
    Tdm& m_dm;
    Shell& m_shell;
    DataGrid* m_grid = nullptr;
    QPushButton* m_clear = nullptr;
    QPushButton* m_maintenance = nullptr;
    QPushButton* m_close = nullptr;
};
