/*
 * Shows one sheet per transport declaration kind, each a grid over that kind's dataset with add,
 * delete, upload, status and details buttons; the first sheet also sends and checks confirmations.
 * Every click runs through GuardedCommand, and the sheet and confirmation commands first call
 * Gate, which hands the handler's name to enqueue instead of running while the main context is
 * busy. The confirmation panel overlays the main window: Button39Click records the notification's
 * id and holds the page control, acceptaClick finds that id again and sends the chosen type, and
 * it and Button40Click release the hold. Dialogs go through function members that are called only
 * when set.
 */
#include "app/transporttab.h"

#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSaveFile>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include "anaf/authoritysession.h"
#include "anaf/maincontext.h"
#include "app/guardedcommand.h"
#include "app/invoicelist.h"
#include "common/busyscope.h"
#include "common/clock.h"
#include "common/define.h"
#include "common/durablefile.h"
#include "common/resulttext.h"
#include "common/shell.h"
#include "efactura/status.h"
#include "etransport/confirmation.h"
#include "etransport/importdeclaration.h"
#include "etransport/kinds.h"
#include "etransport/status.h"
#include "etransport/transportcall.h"
#include "etransport/upload.h"
#include "storage/companies.h"
#include "storage/config.h"
#include "storage/configkeys.h"
#include "storage/filestore.h"
#include "storage/log.h"
#include "storage/tdm.h"

namespace {

// Shared by the upload, status and confirmation-status buttons.
const QString kUploadHint = QStringLiteral("Incarca fisierul selectat acum");

// What differs between the four sheets: the grid's name, the buttons' names, the add caption and
// the delete question.
struct SheetDesign
{
    const char* grid;
    const char* add;
    const char* addCaption;
    const char* remove;
    const char* upload;
    const char* status;
    const char* details;
    const char* question;
};

// Indexed by tip, in the same order as TransportKindAt. The button names become handler names
// ("Button18" gives "Button18Click" in Command), which match the named ButtonNNClick methods at
// the end of the file.
const SheetDesign kSheetDesigns[kTransportKindCount] = {
    {"dbgEtrans", "Button20", "Adauga notificare", "Button19", "Button18", "Button17", "Button16",
     "Doriti sa stergeti notificarea selectata?"},
    {"dbgEtransC", "Button23", "Adauga corectie", "Button24", "Button25", "Button26", "Button27",
     "Doriti sa stergeti corectia selectata?"},
    {"dbgEtransS", "Button28", "Adauga stergere", "Button29", "Button30", "Button31", "Button32",
     "Doriti sa stergeti inregistrarea selectata?"},
    {"dbgEtransM", "Button34", "Adauga modificare", "Button35", "Button36", "Button37", "Button38",
     "Doriti sa stergeti inregistrarea selectata?"},
};

// The button has no parent until the row layout is installed on a widget; that reparents it.
QPushButton* AddButton(QHBoxLayout* row, const char* name, const QString& caption, const QString& hint = QString())
{
    auto* button = new QPushButton(caption);
    button->setObjectName(QLatin1String(name));
    QFont font = button->font();
    font.setBold(false);
    button->setFont(font);
    if (!hint.isEmpty())
        button->setToolTip(hint);
    row->addWidget(button);
    return button;
}

// A current record exists only when the list is open, not empty and not past its end; every
// command that reads fields checks this first.
bool HasRow(const Dataset& list)
{
    return list.IsOpen() && list.RecordCount() > 0 && !list.Eof();
}

} // namespace

ETransportTab::ETransportTab(MainContext& main, QWidget* window, QWidget* pageControl, QWidget* parent)
    : QWidget(parent), m_main(main), m_pageControl(pageControl)
{
    setObjectName(QStringLiteral("eTransportTab"));
    // Disabling the whole page control while the confirmation panel is open keeps the user from
    // leaving the tab mid-confirmation; with no page control given it does nothing.
    holdPageControl = [this](bool hold) {
        if (m_pageControl)
            m_pageControl->setEnabled(!hold);
    };
    // An empty name, as on cancel, makes AddDeclaration stop before anything is imported.
    chooseFile = [this]() {
        return QFileDialog::getOpenFileName(this, QStringLiteral("Selectati un fisier XML"), QString(),
                                            QStringLiteral("fisier xml (*.xml)"));
    };

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    auto* top = new QHBoxLayout;
    Button33 = new QPushButton(QStringLiteral("Copiaza UIT"));
    Button33->setObjectName(QStringLiteral("Button33"));
    incarca_dupa_adaugare = new QCheckBox(QStringLiteral("Incarca imediat dupa adaugare"));
    incarca_dupa_adaugare->setObjectName(QStringLiteral("incarca_dupa_adaugare"));
    top->addWidget(Button33);
    top->addWidget(incarca_dupa_adaugare);
    top->addStretch(1);
    layout->addLayout(top);

    eTransportPC = new QTabWidget;
    eTransportPC->setObjectName(QStringLiteral("eTransportPC"));
    // Sheets are added in kind order, so a tab's index equals its tip; Button33Click relies on
    // that.
    for (int tip = 0; tip < kTransportKindCount; ++tip)
        BuildSheet(tip);
    layout->addWidget(eTransportPC, 1);
    // The panel belongs to the main window, not the tab, so it can be centred over the whole
    // window.
    BuildConfirmationPanel(window);

    connect(Button33, &QPushButton::clicked, this, [this]() { GuardedCommand(m_main, [this]() { Button33Click(); }); });
    // Runs on a click and whenever code changes the box: the stored value follows the box.
    connect(incarca_dupa_adaugare, &QCheckBox::toggled, this,
            [this]() { Guarded([this]() { incarca_dupa_adaugareClick(); }); });
}

void ETransportTab::BuildSheet(int tip)
{
    const TransportKind& kind = TransportKindAt(tip);
    const SheetDesign& design = kSheetDesigns[tip];
    DeclarationSheet& sheet = m_sheets[size_t(tip)];
    sheet.tip = tip;
    sheet.page = new QWidget;
    sheet.page->setObjectName(QLatin1String(kind.sheet));
    auto* layout = new QVBoxLayout(sheet.page);
    layout->setContentsMargins(0, 0, 0, 0);
    sheet.grid = new QTableView;
    sheet.grid->setObjectName(QLatin1String(design.grid));
    // Binds the grid to the dataset of this kind.
    ConfigureDeclarationGrid(sheet.grid, List(tip), tip);
    // Lets eventFilter turn Ctrl+C on the grid into "copy UIT".
    sheet.grid->installEventFilter(this);
    layout->addWidget(sheet.grid, 1);

    auto* row = new QHBoxLayout;
    sheet.add = AddButton(row, design.add, QLatin1String(design.addCaption));
    sheet.remove = AddButton(row, design.remove, QStringLiteral("Sterge"));
    sheet.upload = AddButton(row, design.upload, QStringLiteral("Incarca acum"), kUploadHint);
    sheet.status = AddButton(row, design.status, QStringLiteral("Verifica status"), kUploadHint);
    sheet.details = AddButton(row, design.details, QStringLiteral("Detalii"));
    // Only notifications, kind 0, carry the confirmation buttons.
    if (tip == 0) {
        Button39 = AddButton(row, "Button39", QStringLiteral("Transmite confirmarea"));
        QFont bold = Button39->font();
        bold.setBold(true);
        Button39->setFont(bold);
        Button41 = AddButton(row, "Button41", QStringLiteral("Verifica status confirmare"), kUploadHint);
        Button41->setVisible(false);
        connect(Button39, &QPushButton::clicked, this,
                [this]() { GuardedCommand(m_main, [this]() { Button39Click(); }); });
        connect(Button41, &QPushButton::clicked, this,
                [this]() { GuardedCommand(m_main, [this]() { Button41Click(); }); });
    }
    row->addStretch(1);
    layout->addLayout(row);
    eTransportPC->addTab(sheet.page, QLatin1String(kind.caption));

    // tip and action are captured by value, so each connection keeps its own pair for the life of
    // the tab.
    for (const Action action : {Action::Add, Action::Delete, Action::Upload, Action::Status, Action::Details})
        connect(SheetButton(tip, action), &QPushButton::clicked, this,
                [this, tip, action]() { GuardedCommand(m_main, [&]() { Command(tip, action); }); });
}

void ETransportTab::BuildConfirmationPanel(QWidget* window)
{
    confirmAviz = new QFrame(window);
    confirmAviz->setObjectName(QStringLiteral("confirmAviz"));
    confirmAviz->setFrameShape(QFrame::Box);
    confirmAviz->setAutoFillBackground(true);
    // Laid out, not placed by pixels: every caption shows whole in the fonts in use.
    auto* layout = new QVBoxLayout(confirmAviz);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(2);

    confirmAvizCaption = new QLabel(QStringLiteral("Selectati tipul confirmarii"), confirmAviz);
    confirmAvizCaption->setObjectName(QStringLiteral("confirmAvizCaption"));
    QFont captionFont(QStringLiteral("Tahoma"));
    captionFont.setPixelSize(13);
    captionFont.setBold(true);
    confirmAvizCaption->setFont(captionFont);
    confirmAvizCaption->setStyleSheet(
        QStringLiteral("color: white; background-color: #2a4f8c; padding: 3px 4px 3px 4px;"));
    layout->addWidget(confirmAvizCaption);

    rg = new QGroupBox(QStringLiteral("<Selectati tipul confirmarii de transmis>"), confirmAviz);
    rg->setObjectName(QStringLiteral("rg"));
    auto* columns = new QHBoxLayout(rg);
    columns->setSpacing(12);
    layout->addWidget(rg, 1);

    // References to the member pointers let one loop create rb1, rb2 and rb3; the ampersand gives
    // each an Alt mnemonic.
    const struct
    {
        QRadioButton*& button;
        const char* name;
        const char* caption;
    } radios[] = {{rb1, "rb1", "&10 Confirmat"}, {rb2, "rb2", "&20 Confirmat partial"}, {rb3, "rb3", "&30 Infirmat"}};
    for (const auto& r : radios) {
        r.button = new QRadioButton(QString::fromLatin1(r.caption), rg);
        r.button->setObjectName(QLatin1String(r.name));
        // Enter, Return and Escape on a radio button accept or cancel the panel through faKeyDown.
        r.button->installEventFilter(this);
        // Three even columns, as the group's frame has them.
        columns->addWidget(r.button, 1);
    }

    Panel1 = new QWidget(confirmAviz);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    auto* buttons = new QHBoxLayout(Panel1);
    buttons->setContentsMargins(4, 2, 4, 2);
    Button40 = new QPushButton(QStringLiteral("Renunta"));
    Button40->setObjectName(QStringLiteral("Button40"));
    accepta = new QPushButton(QStringLiteral("Accepta"));
    accepta->setObjectName(QStringLiteral("accepta"));
    buttons->addWidget(Button40);
    buttons->addStretch(1);
    buttons->addWidget(accepta);
    layout->addWidget(Panel1);
    // At least kConfirmWidth by kConfirmHeight, larger when the contents need it.
    confirmAviz->resize(confirmAviz->sizeHint().expandedTo(QSize(kConfirmWidth, kConfirmHeight)));
    confirmAviz->hide();
    // Placed each time it opens, over the middle of the window, whatever the window's size.
    confirmAviz->installEventFilter(this);

    connect(Button40, &QPushButton::clicked, this, [this]() { GuardedCommand(m_main, [this]() { Button40Click(); }); });
    connect(accepta, &QPushButton::clicked, this, [this]() { GuardedCommand(m_main, [this]() { acceptaClick(); }); });
}

// Uses the same size rule but no larger than the window, then centres it. For an 800x600 window
// and a 400x200 panel, the centre (399,299) puts the top-left at (200,200).
void ETransportTab::PlaceConfirmationPanel()
{
    QWidget* window = confirmAviz->parentWidget();
    if (!window)
        return;
    const QSize size =
        confirmAviz->sizeHint().expandedTo(QSize(kConfirmWidth, kConfirmHeight)).boundedTo(window->size());
    QRect area(QPoint(0, 0), size);
    area.moveCenter(window->rect().center());
    confirmAviz->setGeometry(area);
}

Dataset& ETransportTab::List(int tip) const
{
    return DeclarationList(m_main.Dm(), tip);
}

// Details, and any value the switch does not name, fall through to the details button.
QPushButton* ETransportTab::SheetButton(int tip, Action action) const
{
    const DeclarationSheet& sheet = m_sheets[size_t(tip)];
    switch (action) {
    case Action::Add:
        return sheet.add;
    case Action::Delete:
        return sheet.remove;
    case Action::Upload:
        return sheet.upload;
    case Action::Status:
        return sheet.status;
    case Action::Details:
        break;
    }
    return sheet.details;
}

// The gate key is the button's name plus "Click"; for example, the upload button of sheet 0 queues
// "Button18Click" while the context is busy.
void ETransportTab::Command(int tip, Action action)
{
    QPushButton* button = SheetButton(tip, action);
    if (!Gate(button->objectName() + QStringLiteral("Click"), button))
        return;
    // Uploading and checking ask the authority in a company's name: without one the user is told
    // where companies are set instead.
    if ((action == Action::Upload || action == Action::Status) && !HasCompanies(m_main.Dm())) {
        ShowMessageLogged(m_main.Dm(), kNoCompaniesText);
        return;
    }
    switch (action) {
    case Action::Add:
        AddDeclaration(tip);
        break;
    case Action::Delete:
        DeleteDeclaration(tip);
        break;
    case Action::Upload:
        UploadDeclaration(tip);
        break;
    case Action::Status:
        CheckStatus(tip);
        break;
    case Action::Details:
        ShowDetails(tip);
        break;
    }
}

// Returns true when nothing else is running. When busy, it passes the handler name and sender to
// enqueue if one is set; without it the click is dropped. Either way the caller returns.
bool ETransportTab::Gate(const QString& handler, QObject* sender)
{
    if (!m_main.Busy())
        return true;
    if (enqueue)
        enqueue(handler, sender);
    return false;
}

// Shown panels are placed first; then only key presses are handled, and anything not consumed goes
// to the base class.
bool ETransportTab::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == confirmAviz && event->type() == QEvent::Show)
        PlaceConfirmationPanel();
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (watched == rb1 || watched == rb2 || watched == rb3) {
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Escape) {
                GuardedCommand(m_main, [&]() { faKeyDown(key->key()); });
                return true;
            }
        } else {
            // Only the grid that received the key is handled, and only Ctrl+C consumes it.
            for (const DeclarationSheet& sheet : m_sheets) {
                bool handled = false;
                if (watched == sheet.grid)
                    GuardedCommand(m_main, [&]() { handled = dbgEtransKeyDown(key->key(), key->modifiers()); });
                if (handled)
                    return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

// --- tab-wide ------------------------------------------------------------------------------

void ETransportTab::eTransportShow()
{
    // A list in any state but Browse is closed if open and opened again, so every sheet starts
    // browsing.
    Tdm& dm = m_main.Dm();
    for (int tip = 0; tip < kTransportKindCount; ++tip) {
        Dataset& list = DeclarationList(dm, tip);
        if (list.GetState() != Dataset::State::Browse) {
            if (list.IsOpen())
                list.Close();
            list.Open();
        }
    }
    // Showing the tab always returns to the notifications sheet.
    eTransportPC->setCurrentWidget(m_sheets[0].page);
    // setChecked emits toggled only when the value changes; the handler then writes back the same
    // stored value.
    incarca_dupa_adaugare->setChecked(ReadConfig(dm, ConfigKeys::UploadAfterAdd));
}

void ETransportTab::incarca_dupa_adaugareClick()
{
    SetConfigValue(m_main.Dm(), ConfigKeys::UploadAfterAdd,
                   incarca_dupa_adaugare->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
}

// Copies the current row's UIT from the visible sheet; with no row, the clipboard is left alone.
void ETransportTab::Button33Click()
{
    const int tip = eTransportPC->currentIndex();
    if (tip < 0 || tip >= kTransportKindCount)
        return;
    Dataset& list = List(tip);
    if (!HasRow(list))
        return;
    QGuiApplication::clipboard()->setText(list.AsString(QStringLiteral("uit")));
}

// Only the four real modifiers are compared, so a keypad flag does not count, but Ctrl+Shift+C
// does not copy.
bool ETransportTab::dbgEtransKeyDown(int key, Qt::KeyboardModifiers shift)
{
    const Qt::KeyboardModifiers held =
        shift & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (key != Qt::Key_C || held != Qt::ControlModifier)
        return false;
    Button33Click();
    return true;
}

// --- the sheets' commands --------------------------------------------------------------------

void ETransportTab::AddDeclaration(int tip)
{
    // No chooser, or a cancelled choice, returns before the busy scope starts.
    const QString path = chooseFile ? chooseFile() : QString();
    if (path.isEmpty())
        return;
    Tdm& dm = m_main.Dm();
    Shell& shell = m_main.Ui();
    // StepIt runs after either branch below, but an exception skips it.
    BusyScope busy(shell, 1);
    try {
        Dataset& list = List(tip);
        qint64 id = 0;
        // The data module's last error is shown when it has text; otherwise a generic message is
        // shown.
        if (!ImportTransportXml(dm, path, list, &id)) {
            ShowMessageLogged(dm,
                              dm.LastError.trimmed().isEmpty() ? QStringLiteral("Eroare incarcare!") : dm.LastError);
        } else if (incarca_dupa_adaugare->isChecked()) {
            // The upload acts on the current record, so the new row is located by the id the
            // import returned.
            list.LocateId(id);
            const QString result = UploadCurrentDeclaration(m_main, list);
            if (result != ResultText::kOk)
                ShowMessageLogged(dm, result);
        }
        shell.StepIt();
    } catch (const std::exception& e) {
        // The command ends quietly, but the reason is kept.
        WriteLog(dm, LogCategory::ErrorUnlisted, QString::fromUtf8(e.what()));
    } catch (...) {
        WriteLog(dm, LogCategory::ErrorUnlisted, QStringLiteral("Eroare neprevazuta"));
    }
}

void ETransportTab::DeleteDeclaration(int tip)
{
    Dataset& list = List(tip);
    // The row the user chose: the question lets other work run, which may move the list.
    const QVariant id = HasRow(list) ? list.Field(QStringLiteral("id")) : QVariant();
    if (!m_main.Ui().AskYesNo(QStringLiteral("ATENTIE!"), QLatin1String(kSheetDesigns[tip].question), false))
        return;
    // A row deleted or never chosen in the meantime leaves nothing to delete, although the
    // question is still asked.
    if (id.isValid() && list.LocateId(id))
        list.Delete();
}

void ETransportTab::UploadDeclaration(int tip)
{
    const UserCommandMark command(m_main.Authority());
    const QString result = UploadCurrentDeclaration(m_main, List(tip));
    if (result != ResultText::kOk)
        ShowMessageLogged(m_main.Dm(), result);
}

void ETransportTab::CheckStatus(int tip)
{
    Dataset& list = List(tip);
    if (!HasRow(list))
        return;
    const QString index = list.AsString(QStringLiteral("idincarcare"));
    const qint64 status = list.AsInt(QStringLiteral("status"));
    // Checks only a row with an upload index, status 2 or 5, and a check StatusCheckAllowed
    // permits today; otherwise it returns silently.
    if (index.isEmpty() || (status != 2 && status != 5) ||
        !StatusCheckAllowed(list.Field(QStringLiteral("status_checks")), Clock::Today()))
        return;
    const UserCommandMark command(m_main.Authority());
    const QString result = CheckDeclarationStatus(m_main, index, list);
    if (result != ResultText::kOk)
        ShowMessageLogged(m_main.Dm(), result);
}

void ETransportTab::ShowDetails(int tip)
{
    Dataset& list = List(tip);
    if (!HasRow(list))
        return;
    const qint64 fileId = list.AsInt(QStringLiteral("idfisier"));
    const QString details = list.AsString(QStringLiteral("detalii"));
    const QString state = list.AsString(QStringLiteral("stare"));
    // No picker, or a negative choice, shows nothing; choice 0 shows the stored XML, any other
    // shows the text details.
    const int choice = pickView ? pickView() : -1;
    if (choice < 0)
        return;
    Tdm& dm = m_main.Dm();
    QString temporary;
    QString shown;
    if (choice == 0) {
        // A zero idfisier has no stored file to show.
        if (fileId == 0)
            return;
        temporary = dm.MakeTempFileName(QStringLiteral(".xml"));
        // The recorded file while it is intact, else the stored copy written to the temporary file.
        shown = StoredFilePathAt(dm, fileId, temporary);
    } else {
        temporary = dm.MakeTempFileName(QStringLiteral(".txt"));
        // The details line, then the state line, each ending in a newline, in UTF-8.
        const QByteArray text = (details + QLatin1Char('\n') + state + QLatin1Char('\n')).toUtf8();
        QSaveFile file(temporary);
        QString error;
        bool written = file.open(QIODevice::WriteOnly);
        if (!written)
            error = file.errorString();
        // The chain stops at the first failure, so error holds that step's message.
        written = written && WriteAllBytes(file, text, &error) && CommitSaveFile(file, &error);
        // Half the details shown as if they were all would mislead: nothing is shown, the cause is.
        if (!written) {
            const QString message =
                QStringLiteral("Fisierul ") + temporary + QStringLiteral(" nu a putut fi scris: ") + error;
            WriteLog(dm, LogCategory::Error, message);
            m_main.Ui().ShowMessage(message);
            QFile::remove(temporary);
            return;
        }
        shown = temporary;
    }
    if (showFile)
        showFile(shown);
    // Only the temporary file goes: the recorded declaration stays where it is.
    QFile::remove(temporary);
}

// --- confirmations ---------------------------------------------------------------------------

void ETransportTab::Button39Click()
{
    // Not routed through Command, so it gates itself under its own name.
    if (!Gate(QStringLiteral("Button39Click"), Button39))
        return;
    Dataset& list = List(0);
    // Confirming needs a current notification with a non-blank UIT.
    if (!HasRow(list) || list.AsString(QStringLiteral("uit")).trimmed().isEmpty())
        return;
    // Kept by id, not by position, because the list may move while the panel is open.
    m_confirming = list.AsInt(QStringLiteral("id"));
    if (holdPageControl)
        holdPageControl(true);
    confirmAviz->show();
    confirmAviz->raise();
    // Every opening starts at "10 Confirmat", whatever was chosen the time before.
    rb1->setChecked(true);
    // Focus on the radio button makes Enter and Escape reach eventFilter at once.
    rb1->setFocus();
}

void ETransportTab::faKeyDown(int key)
{
    if (key == Qt::Key_Return || key == Qt::Key_Enter)
        acceptaClick();
    else if (key == Qt::Key_Escape)
        Button40Click();
}

void ETransportTab::Button40Click()
{
    // Cancelling sends nothing and only releases the page control.
    confirmAviz->hide();
    if (holdPageControl)
        holdPageControl(false);
}

void ETransportTab::acceptaClick()
{
    // The panel hides first, so no second acceptance can start from it.
    confirmAviz->hide();
    // The page control stays held until the confirmation is done, however it ends.
    struct ReleaseAfterwards
    {
        const std::function<void(bool)>& hold;
        // Runs on every return, early or normal, and when an exception leaves the function.
        ~ReleaseAfterwards()
        {
            if (hold)
                hold(false);
        }
    } release{holdPageControl};

    // With no radio button checked, the type is empty and nothing is sent, but the hold is still
    // released.
    const QString type = rb1->isChecked()   ? kConfirmed
                         : rb2->isChecked() ? kPartlyConfirmed
                         : rb3->isChecked() ? kRefused
                                            : QString();
    Dataset& list = List(0);
    // The notification the panel was opened for, wherever the list has moved meanwhile.
    if (type.isEmpty() || !list.LocateId(m_confirming))
        return;
    const QString uit = list.AsString(QStringLiteral("uit"));
    // The cif field goes through NumberText before it is sent.
    const QString cif = NumberText(list.Field(QStringLiteral("cif")));
    const QString vers = list.AsString(QStringLiteral("vers"));
    const UserCommandMark command(m_main.Authority());
    const QString result =
        SendTransportConfirmation(m_main, uit, cif, type, QStringLiteral("Notificare_eTransport"), vers);
    if (result != ResultText::kOk)
        ShowMessageLogged(m_main.Dm(), result);
}

void ETransportTab::Button41Click()
{
    if (!Gate(QStringLiteral("Button41Click"), Button41))
        return;
    Dataset& list = List(0);
    if (!HasRow(list))
        return;
    const QString index = list.AsString(QStringLiteral("index_confirmare"));
    const qint64 state = list.AsInt(QStringLiteral("status_confirmare"));
    // Checks only a row with a confirmation index, state 1, 2 or 4, and a check StatusCheckAllowed
    // permits today.
    if (index.isEmpty() || (state != 1 && state != 2 && state != 4) ||
        !StatusCheckAllowed(list.Field(QStringLiteral("status_confirmare_checks")), Clock::Today()))
        return;
    const UserCommandMark command(m_main.Authority());
    const QString result = CheckConfirmationStatus(m_main, index, list);
    if (result != ResultText::kOk)
        ShowMessageLogged(m_main.Dm(), result);
}

// --- the named handlers of the sheets ---------------------------------------------------------

void ETransportTab::Button20Click()
{
    // The named handlers give each sheet button's queued name a method, each mapping to its kind
    // and action exactly as the connected lambdas do.
    Command(0, Action::Add);
}
void ETransportTab::Button23Click()
{
    Command(1, Action::Add);
}
void ETransportTab::Button28Click()
{
    Command(2, Action::Add);
}
void ETransportTab::Button34Click()
{
    Command(3, Action::Add);
}
// Deleting for kinds 0 to 3.
void ETransportTab::Button19Click()
{
    Command(0, Action::Delete);
}
void ETransportTab::Button24Click()
{
    Command(1, Action::Delete);
}
void ETransportTab::Button29Click()
{
    Command(2, Action::Delete);
}
void ETransportTab::Button35Click()
{
    Command(3, Action::Delete);
}
// Uploading for kinds 0 to 3; these still face the company check in Command.
void ETransportTab::Button18Click()
{
    Command(0, Action::Upload);
}
void ETransportTab::Button25Click()
{
    Command(1, Action::Upload);
}
void ETransportTab::Button30Click()
{
    Command(2, Action::Upload);
}
void ETransportTab::Button36Click()
{
    Command(3, Action::Upload);
}
// Status checks for kinds 0 to 3.
void ETransportTab::Button17Click()
{
    Command(0, Action::Status);
}
void ETransportTab::Button26Click()
{
    Command(1, Action::Status);
}
void ETransportTab::Button31Click()
{
    Command(2, Action::Status);
}
void ETransportTab::Button37Click()
{
    Command(3, Action::Status);
}
// Details for kinds 0 to 3.
void ETransportTab::Button16Click()
{
    Command(0, Action::Details);
}
void ETransportTab::Button27Click()
{
    Command(1, Action::Details);
}
void ETransportTab::Button32Click()
{
    Command(2, Action::Details);
}
void ETransportTab::Button38Click()
{
    Command(3, Action::Details);
}
