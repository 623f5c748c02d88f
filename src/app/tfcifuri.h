#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;
class DataGrid;
class Tdm;

// The companies served: a list of tax codes and names with add, modify and delete.
class TfCifuri : public QDialog
{
    Q_OBJECT
public:
    explicit TfCifuri(Tdm& dm, QWidget* parent = nullptr);

    QLineEdit* CifEdit() const { return m_cif; }
    QLineEdit* NameEdit() const { return m_name; }
    DataGrid* Grid() const { return m_grid; }

    // The buttons' commands; each reports through the data module's shell.
    void AddCompany();
    void ModifyCompany();
    void DeleteCompany();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FillEditsFromRow();

    Tdm& m_dm;
    DataGrid* m_grid = nullptr;
    QLineEdit* m_cif = nullptr;
    QLineEdit* m_name = nullptr;
};
