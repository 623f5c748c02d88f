#pragma once

#include <QDialog>
#include <QVariant>

class QLineEdit;
class QPushButton;
class QWidget;
class DataGrid;
class Tdm;

// The companies served: tax codes and names, with add, modify and delete. Browse mode lets the
// user pick a row; edit mode (one row inserted or edited) locks everything but the edit panel.
class TfCifuri : public QDialog
{
    Q_OBJECT
public:
    explicit TfCifuri(Tdm& dm, QWidget* parent = nullptr);

    DataGrid* Grid() const { return m_grid; }
    QLineEdit* NameEdit() const { return m_name; }
    QLineEdit* CifEdit() const { return m_cif; }
    bool Editing() const { return m_editing; }

    // The commands of the buttons ("Adauga", "Modifica", "Sterge", "De acord", "Renunta").
    void adaugaClick();
    void modificaClick();
    void stergeClick();
    void Button13Click();
    void Button12Click();

    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SetEditMode(bool editing);
    void FillEditsFromRow();
    void StartEdit(bool add);

    Tdm& m_dm;
    QWidget* m_buttonBar = nullptr;
    QWidget* m_editPanel = nullptr;
    DataGrid* m_grid = nullptr;
    QLineEdit* m_name = nullptr;
    QLineEdit* m_cif = nullptr;
    bool m_editing = false;
    QVariant m_oldCif; // the edited row's tax code as it was read; null for a new row
};
