#pragma once

#include <array>
#include <functional>

#include <QString>
#include <QWidget>

struct MainContext;
class Dataset;
class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTableView;

// One sheet of the eTransport tab: the grid of one kind of declaration and its five commands.
struct DeclarationSheet
{
    int tip = 0;
    QWidget* page = nullptr;
    QTableView* grid = nullptr;
    QPushButton* add = nullptr;
    QPushButton* remove = nullptr;
    QPushButton* upload = nullptr;
    QPushButton* status = nullptr;
    QPushButton* details = nullptr;
};

// The eTransport tab of the main window: the sheets of the four kinds of declaration (one table
// drives their grids, buttons, texts and handlers), "Copiaza UIT", "Incarca imediat dupa
// adaugare", and the confirmation of notifications with its choice panel `confirmAviz`, which
// sits on the main window above its page control.
class ETransportTab : public QWidget
{
    Q_OBJECT
public:
    // `window` carries the choice panel; `pageControl` is disabled while the panel is open.
    ETransportTab(MainContext& main, QWidget* window, QWidget* pageControl, QWidget* parent = nullptr);

    // What the tab needs of the window; the defaults are the real dialogs.
    // Records a click made while the system is busy (the click queue).
    std::function<void(const QString& handler, QObject* sender)> enqueue;
    // The open dialog `odXML`: the chosen file, "" when cancelled.
    std::function<QString()> chooseFile;
    // The view picker: 0 the XML, 1 the authority's answer, -1 cancelled.
    std::function<int()> pickView;
    // Shows a file in the viewer, modally.
    std::function<void(const QString& path)> showFile;
    // Holds the page control disabled (true) from the opening of the confirmation panel until its
    // answer is sent or it is cancelled (false); the window's holder keeps the end of a busy state
    // from enabling it meanwhile. Default: enables and disables the page control.
    std::function<void(bool hold)> holdPageControl;

    // The sheet of `tip` (0 notifications, 1 corrections, 2 deletions, 3 vehicle changes).
    const DeclarationSheet& Sheet(int tip) const { return m_sheets[size_t(tip)]; }

    // Components, by their design names.
    QTabWidget* eTransportPC = nullptr;
    QPushButton* Button33 = nullptr; // "Copiaza UIT"
    QCheckBox* incarca_dupa_adaugare = nullptr;
    QPushButton* Button39 = nullptr; // "Transmite confirmarea"
    QPushButton* Button41 = nullptr; // "Verifica status confirmare" (kept hidden)
    QFrame* confirmAviz = nullptr;
    QLabel* confirmAvizCaption = nullptr;
    QGroupBox* rg = nullptr;
    QRadioButton* rb1 = nullptr;
    QRadioButton* rb2 = nullptr;
    QRadioButton* rb3 = nullptr;
    QWidget* Panel1 = nullptr;
    QPushButton* Button40 = nullptr; // "Renunta"
    QPushButton* accepta = nullptr;  // "Accepta"

    // The tab is shown: the lists open, "Notificari" in front, the check box as stored.
    void eTransportShow();

    // The sheets' commands: add, delete, upload now, check status, details.
    void Button20Click();
    void Button23Click();
    void Button28Click();
    void Button34Click();
    void Button19Click();
    void Button24Click();
    void Button29Click();
    void Button35Click();
    void Button18Click();
    void Button25Click();
    void Button30Click();
    void Button36Click();
    void Button17Click();
    void Button26Click();
    void Button31Click();
    void Button37Click();
    void Button16Click();
    void Button27Click();
    void Button32Click();
    void Button38Click();
    // Confirmations: open the choice, its keys, cancel, accept; the (hidden) status check.
    void Button39Click();
    void faKeyDown(int key);
    void Button40Click();
    void acceptaClick();
    void Button41Click();
    // Tab-wide: copy the UIT, the immediate-upload box, the grids' keys (Ctrl+C copies the UIT).
    void Button33Click();
    void incarca_dupa_adaugareClick();
    bool dbgEtransKeyDown(int key, Qt::KeyboardModifiers shift);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class Action
    {
        Add,
        Delete,
        Upload,
        Status,
        Details
    };
    void BuildSheet(int tip);
    QPushButton* SheetButton(int tip, Action action) const;
    // One command of a sheet, behind the busy gate.
    void Command(int tip, Action action);
    void BuildConfirmationPanel(QWidget* window);
    void PlaceConfirmationPanel();
    // The panel's design size; it grows when its captions need more.
    static constexpr int kConfirmWidth = 539;
    static constexpr int kConfirmHeight = 133;
    Dataset& List(int tip) const;
    // The busy gate of every command: while busy, the click is only recorded.
    bool Gate(const QString& handler, QObject* sender);

    void AddDeclaration(int tip);
    void DeleteDeclaration(int tip);
    void UploadDeclaration(int tip);
    void CheckStatus(int tip);
    void ShowDetails(int tip);

    MainContext& m_main;
    QWidget* m_pageControl;
    std::array<DeclarationSheet, 4> m_sheets;
    // The notification the open choice panel confirms (its id).
    qint64 m_confirming = 0;
};
