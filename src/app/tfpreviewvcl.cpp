/*
 * Shows a prepared report in a maximized preview window, where the user pages, zooms, sorts,
 * searches, prints and exports it. PreviewReport loads the template, binds the datasets and builds
 * the first pages through BuildPages; the view lays out the rest as they are shown, and errors
 * found along the way are reported in batches by ShowNewErrors. The window's own shortcuts are
 * kept in al and switched off together while a text field or sort list has the focus, so typed
 * letters are not taken as commands. Each button, action and menu item runs its handler through
 * Guarded. Exports either go through the layout engine for whole pages, or write only the rows of
 * the first bound dataset.
 */
#include "app/tfpreviewvcl.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIconEngine>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QSaveFile>
#include <QScreen>
#include <QSet>
#include <QStandardPaths>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "anaf/maincontext.h"
#include "app/gprogressbar.h"
#include "app/guardedcommand.h"
#include "app/printsetupdialog.h"
#include "app/reportprogress.h"
#include "app/reportview.h"
#include "common/childprocess.h"
#include "common/define.h"
#include "common/durablefile.h"
#include "common/shell.h"
#include "documents/dataexports.h"
#include "documents/reportods.h"
#include "documents/previewreport.h"
#include "storage/log.h"
#include "storage/tdm.h"

namespace {

// Shown when the template file is missing or cannot be read.
const QString kNoData = QStringLiteral("Fara date de afisat!");
// Shown after every export that wrote its file.
const QString kExportDone = QStringLiteral("Export incheiat!!!");

// Every export leaves the process's current folder as it found it.
class CurrentFolderKeeper
{
public:
    // Captures the current folder on entry. The destructor puts it back on every way out of the
    // enclosing scope, including early returns and exceptions, so a save dialog that changes the
    // folder does not leak that change.
    CurrentFolderKeeper() : m_folder(QDir::currentPath()) {}
    ~CurrentFolderKeeper() { QDir::setCurrent(m_folder); }
    CurrentFolderKeeper(const CurrentFolderKeeper&) = delete;
    CurrentFolderKeeper& operator=(const CurrentFolderKeeper&) = delete;

private:
    QString m_folder;
};

// "Fisier Text (decat cu datele)|*.txt" as a file dialog wants it.
QString QtFilter(const QString& filter)
{
    // Splits the single-pipe form used by the callers into caption and pattern.
    const QStringList parts = filter.split(QLatin1Char('|'));
    // A filter with no pipe, or with more than one, is passed on unchanged.
    if (parts.size() != 2)
        return filter;
    // For example, "Fisier Text (decat cu datele)|*.txt" becomes "Fisier Text (decat cu datele)
    // (*.txt)". Semicolons between patterns become spaces, so "A|*.x;*.y" gives "A (*.x *.y)".
    return QStringLiteral("%1 (%2)").arg(parts[0], QString(parts[1]).replace(QLatin1Char(';'), QLatin1Char(' ')));
}

// The icon of the theme, else the style's own, looked up and drawn the first time it is painted:
// the window is made at the program's start and first shown much later, if at all.
class DeferredIcon final : public QIconEngine
{
public:
    // Keeps only the theme name and the fallback. All callers pass string literals, so the stored
    // pointer stays valid for the whole run.
    DeferredIcon(const char* theme, QStyle::StandardPixmap fallback) : m_theme(theme), m_fallback(fallback) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        // Every overridden entry point goes through Real(), so the first paint, pixmap or size
        // query is what triggers the lookup.
        Real().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return Real().pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        // Uses the QIcon overload that takes the device pixel ratio, so high-density screens get a
        // pixmap at the requested scale.
        return Real().pixmap(size, scale, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return Real().actualSize(size, mode, state);
    }
    // A clone starts with no cached icon and does its own lookup the first time it is used.
    QIconEngine* clone() const override { return new DeferredIcon(m_theme, m_fallback); }

private:
    const QIcon& Real()
    {
        // The result is cached once it is non-null. If both the theme and the style give nothing,
        // the lookup is tried again on each use.
        if (m_icon.isNull())
            m_icon = QIcon::fromTheme(QLatin1String(m_theme), QApplication::style()->standardIcon(m_fallback));
        return m_icon;
    }

    const char* m_theme;
    QStyle::StandardPixmap m_fallback;
    QIcon m_icon;
};

QIcon Icon(const char* theme, QStyle::StandardPixmap fallback)
{
    // QIcon takes ownership of the engine and clones it when the icon is copied.
    return QIcon(new DeferredIcon(theme, fallback));
}

// The pages of an engine export: all, the current one or typed page numbers.
std::optional<ExportRange> AskExportRange(QWidget* parent, const QString& title)
{
    // A stack dialog: all widgets below are owned by it through their layouts. Their values are
    // read before it is destroyed on return.
    QDialog dialog(parent);
    dialog.setWindowTitle(title);
    auto* layout = new QVBoxLayout(&dialog);
    auto* box = new QGroupBox(QStringLiteral("Pagini"));
    auto* boxLayout = new QVBoxLayout(box);
    auto* all = new QRadioButton(QStringLiteral("Toate"));
    auto* current = new QRadioButton(QStringLiteral("Pagina curenta"));
    auto* numbers = new QRadioButton(QStringLiteral("Paginile:"));
    auto* edit = new QLineEdit;
    edit->setPlaceholderText(QStringLiteral("1,3,5-12"));
    all->setChecked(true);
    auto* row = new QHBoxLayout;
    row->addWidget(numbers);
    row->addWidget(edit, 1);
    boxLayout->addWidget(all);
    boxLayout->addWidget(current);
    boxLayout->addLayout(row);
    layout->addWidget(box);
    // Typing page numbers selects the "Paginile:" choice without an extra click.
    QObject::connect(edit, &QLineEdit::textEdited, numbers, [numbers]() { numbers->setChecked(true); });
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // Cancel or closing the dialog returns no range, and the callers then stop the export.
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    ExportRange range;
    // Checked in order: typed pages, then the current page, otherwise all pages.
    range.range = numbers->isChecked()   ? PrintSettings::Range::Pages
                  : current->isChecked() ? PrintSettings::Range::Current
                                         : PrintSettings::Range::All;
    // The typed text is returned even when another choice is selected. PagesToPrint receives the
    // range as well, so it can tell which applies.
    range.pages = edit->text();
    return range;
}

} // namespace

// Builds, top to bottom: the hidden sort panel, the hidden export progress bar, the preview view
// with the button column on its right, and the hidden search panel. It then makes the keyboard
// actions and the export menu, and wires every control to its handler.
TfPreviewVCL::TfPreviewVCL(MainContext& main, QWidget* parent) : QDialog(parent), m_main(main)
{
    setObjectName(QStringLiteral("fPreviewVCL"));
    setWindowTitle(QStringLiteral("Previzualizare"));
    setWindowFlags(Qt::Window | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint);
    QPalette background = palette();
    background.setColor(QPalette::Window, QColor(240, 241, 242));
    setPalette(background);
    // Needed so the custom window colour is actually painted behind the child widgets.
    setAutoFillBackground(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The sort panel: seven field lists with their direction switches.
    pans = new QWidget;
    pans->setObjectName(QStringLiteral("pans"));
    auto* sortLayout = new QHBoxLayout(pans);
    auto* sortGroup = new QGroupBox(QStringLiteral("<Sortare dupa>"));
    auto* groupLayout = new QHBoxLayout(sortGroup);
    ref = new QToolButton;
    ref->setObjectName(QStringLiteral("ref"));
    ref->setToolTip(QStringLiteral("Reincarca"));
    ref->setIcon(Icon("view-refresh", QStyle::SP_BrowserReload));
    ref->setAutoRaise(true);
    groupLayout->addWidget(ref);
    // Seven sort levels. Each list is filtered by eventFilter, so that focusing it suspends the
    // window's single-key shortcuts.
    for (int i = 0; i < 7; ++i) {
        auto* pair = new QVBoxLayout;
        auto* label = new QLabel(QStringLiteral("Camp"));
        crt[size_t(i)] = new QComboBox;
        crt[size_t(i)]->setObjectName(QStringLiteral("crt%1").arg(i + 1));
        crt[size_t(i)]->setMinimumWidth(90);
        crt[size_t(i)]->installEventFilter(this);
        // Checked means descending for that level. refClick reads it together with the list at the
        // same index.
        sw[size_t(i)] = new QCheckBox(QStringLiteral("Desc"));
        sw[size_t(i)]->setObjectName(QStringLiteral("sw%1").arg(i + 1));
        sw[size_t(i)]->setToolTip(QStringLiteral("Descrescator"));
        pair->addWidget(label);
        pair->addWidget(crt[size_t(i)]);
        pair->addWidget(sw[size_t(i)]);
        groupLayout->addLayout(pair);
    }
    sortLayout->addWidget(sortGroup);
    pans->hide();
    layout->addWidget(pans);

    pb = new TGProgressBar;
    pb->setObjectName(QStringLiteral("pb"));
    pb->SetCaption(QStringLiteral("Se exporta "));
    // White bold text on a green-to-navy chunk.
    pb->setStyleSheet(QStringLiteral("QProgressBar { color: white; font-weight: bold; }"
                                     "QProgressBar::chunk { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, "
                                     "stop:0 green, stop:1 navy); }"));
    pb->hide();
    layout->addWidget(pb);

    auto* middle = new QHBoxLayout;
    middle->setSpacing(0);
    frp = new PreviewView;
    middle->addWidget(frp, 1);
    // The filter sits on the viewport, because that is where the scroll area receives wheel
    // events.
    frp->viewport()->installEventFilter(this);

    // The button column on the right.
    Panel1 = new QWidget;
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFixedWidth(70);
    auto* buttons = new QVBoxLayout(Panel1);
    buttons->setContentsMargins(2, 4, 2, 4);
    // Each button is 66 pixels wide inside the 70-pixel column, shows its caption under the icon,
    // and takes no focus, so clicks leave the keyboard focus on the preview.
    auto button = [&](QToolButton*& target, const char* name, const char* caption, const char* hint, QIcon icon) {
        target = new QToolButton;
        target->setObjectName(QLatin1String(name));
        target->setText(QLatin1String(caption));
        target->setToolTip(QLatin1String(hint));
        target->setIcon(icon);
        target->setAutoRaise(true);
        target->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        target->setFixedWidth(66);
        target->setFocusPolicy(Qt::NoFocus);
        QFont small = target->font();
        // Captions are drawn at 85% of the usual font size so they fit the narrow column.
        small.setPointSizeF(small.pointSizeF() * 0.85);
        target->setFont(small);
        buttons->addWidget(target, 0, Qt::AlignHCenter);
    };
    button(iesi, "iesi", "Gata", "Gata", Icon("window-close", QStyle::SP_DialogCloseButton));
    button(Tipareste, "Tipareste", "Tipareste", "Tipareste", Icon("document-print", QStyle::SP_FileIcon));
    button(SetariImprimanta, "SetariImprimanta", "Setari", "Setari imprimanta",
           Icon("document-print-preview", QStyle::SP_FileDialogDetailedView));
    button(Prima, "Prima", "Prima", "Prima pagina", Icon("go-first", QStyle::SP_MediaSkipBackward));
    button(Anterioara, "Anterioara", "Inapoi", "Pagina anterioara", Icon("go-previous", QStyle::SP_ArrowBack));
    button(Urmatoarea, "Urmatoarea", "Inainte", "Pagina urmatoare", Icon("go-next", QStyle::SP_ArrowForward));
    button(Ultima, "Ultima", "Ultima", "Ultima pagina", Icon("go-last", QStyle::SP_MediaSkipForward));
    // The stretch pushes the zoom, sort, export and search buttons to the bottom of the column.
    buttons->addStretch(1);
    button(Mareste, "Mareste", "Mareste", "Mareste", Icon("zoom-in", QStyle::SP_ArrowUp));
    button(Miscoreaza, "Miscoreaza", "Micsoreaza", "Micsoreaza", Icon("zoom-out", QStyle::SP_ArrowDown));
    button(SpeedButton1, "SpeedButton1", "Sortare", "Sortare",
           Icon("view-sort-ascending", QStyle::SP_FileDialogListView));
    button(exportu, "exportu", "Export", "Exporta in diverse formate",
           Icon("document-save-as", QStyle::SP_DialogSaveButton));
    button(SpeedButton2, "SpeedButton2", "Cauta", "Cauta", Icon("edit-find", QStyle::SP_FileDialogContentsView));
    middle->addWidget(Panel1);
    layout->addLayout(middle, 1);

    // The search panel at the bottom.
    panc = new QWidget;
    panc->setObjectName(QStringLiteral("panc"));
    auto* search = new QHBoxLayout(panc);
    search->addWidget(new QLabel(QStringLiteral("Cautare")));
    cata = new QLineEdit;
    cata->setObjectName(QStringLiteral("cata"));
    cata->installEventFilter(this);
    search->addWidget(cata, 1);
    JvXPButton1 = new QPushButton(QStringLiteral("Cauta"));
    JvXPButton1->setObjectName(QStringLiteral("JvXPButton1"));
    fn = new QPushButton(QStringLiteral("Urmatorul"));
    fn->setObjectName(QStringLiteral("fn"));
    // "Urmatorul" only becomes usable after a first search in JvXPButton1Click, and is disabled
    // again whenever the search panel is dismissed.
    fn->setEnabled(false);
    cbcata = new QCheckBox(QStringLiteral("Cauta de la inceput"));
    cbcata->setObjectName(QStringLiteral("cbcata"));
    // Neither button may be a default button, otherwise Enter in the search field would also press
    // one of them. Enter is handled in eventFilter instead.
    for (QPushButton* b : {JvXPButton1, fn}) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    search->addWidget(JvXPButton1);
    search->addWidget(fn);
    search->addWidget(cbcata);
    panc->hide();
    layout->addWidget(panc);

    BuildActions();
    BuildExportMenu();

    // Connects a signal to a member handler, running the handler through Guarded.
    auto on = [this](auto* sender, auto signal, void (TfPreviewVCL::*handler)()) {
        connect(sender, signal, this, [this, handler]() { Guarded([&]() { (this->*handler)(); }); });
    };
    on(iesi, &QToolButton::clicked, &TfPreviewVCL::GataExecute);
    on(Tipareste, &QToolButton::clicked, &TfPreviewVCL::TipareesteaExecute);
    on(SetariImprimanta, &QToolButton::clicked, &TfPreviewVCL::PrinterSetupExecute);
    on(Prima, &QToolButton::clicked, &TfPreviewVCL::PrimaPaginaExecute);
    on(Anterioara, &QToolButton::clicked, &TfPreviewVCL::PriorPageExecute);
    on(Urmatoarea, &QToolButton::clicked, &TfPreviewVCL::NextPageExecute);
    on(Ultima, &QToolButton::clicked, &TfPreviewVCL::UltimaPaginaExecute);
    on(Mareste, &QToolButton::clicked, &TfPreviewVCL::ZoominExecute);
    on(Miscoreaza, &QToolButton::clicked, &TfPreviewVCL::ZoomoutExecute);
    on(SpeedButton1, &QToolButton::clicked, &TfPreviewVCL::SpeedButton1Click);
    on(exportu, &QToolButton::clicked, &TfPreviewVCL::exportuClick);
    on(SpeedButton2, &QToolButton::clicked, &TfPreviewVCL::CautaExecute);
    on(ref, &QToolButton::clicked, &TfPreviewVCL::refClick);
    on(JvXPButton1, &QPushButton::clicked, &TfPreviewVCL::JvXPButton1Click);
    on(fn, &QPushButton::clicked, &TfPreviewVCL::fnClick);
    on(frp, &PreviewView::Clicked, &TfPreviewVCL::frpClick);
    // Pages are laid out as they are shown: what they meet is told once the paint is over.
    connect(frp, &PreviewView::PagesLaidOut, this, &TfPreviewVCL::ShowNewErrors, Qt::QueuedConnection);
}

TfPreviewVCL::~TfPreviewVCL() = default;

void TfPreviewVCL::BuildActions()
{
    // Each action is a window-wide shortcut owned by the window and listed in al, so
    // SuspendActions can disable it together with the others. A null handler still claims the keys
    // but runs nothing.
    auto make = [this](QAction*& target, const char* name, QList<QKeySequence> keys, void (TfPreviewVCL::*handler)()) {
        target = new QAction(QLatin1String(name), this);
        target->setObjectName(QLatin1String(name));
        target->setShortcuts(keys);
        target->setShortcutContext(Qt::WindowShortcut);
        addAction(target);
        al.push_back(target);
        if (handler)
            connect(target, &QAction::triggered, this, [this, handler]() { Guarded([&]() { (this->*handler)(); }); });
    };
    make(Zoomin, "Zoomin", {QKeySequence(Qt::KeypadModifier | Qt::Key_Plus)}, &TfPreviewVCL::ZoominExecute);
    make(Zoomout, "Zoomout", {QKeySequence(Qt::KeypadModifier | Qt::Key_Minus)}, &TfPreviewVCL::ZoomoutExecute);
    make(NextPage, "NextPage", {QKeySequence(Qt::Key_PageDown)}, &TfPreviewVCL::NextPageExecute);
    make(PriorPage, "PriorPage", {QKeySequence(Qt::Key_PageUp)}, &TfPreviewVCL::PriorPageExecute);
    make(PrimaPagina, "PrimaPagina", {QKeySequence(Qt::Key_Home)}, &TfPreviewVCL::PrimaPaginaExecute);
    make(UltimaPagina, "UltimaPagina", {QKeySequence(Qt::Key_End)}, &TfPreviewVCL::UltimaPaginaExecute);
    make(Stanga, "Stanga", {QKeySequence(Qt::Key_Left)}, &TfPreviewVCL::StangaExecute);
    make(Dreapta, "Dreapta", {QKeySequence(Qt::Key_Right)}, &TfPreviewVCL::DreaptaExecute);
    // The arrows are wired across: Up runs Jos, which scrolls up; Down runs Sus, which scrolls down.
    make(Jos, "Jos", {QKeySequence(Qt::Key_Up)}, &TfPreviewVCL::JosExecute);
    make(Sus, "Sus", {QKeySequence(Qt::Key_Down)}, &TfPreviewVCL::SusExecute);
    // Plain L, P and T print right away, while Ctrl with the same letters opens the printer setup.
    make(Tipareestea, "Tipareestea", {QKeySequence(Qt::Key_L), QKeySequence(Qt::Key_P), QKeySequence(Qt::Key_T)},
         &TfPreviewVCL::TipareesteaExecute);
    make(PrinterSetup, "PrinterSetup",
         {QKeySequence(Qt::CTRL | Qt::Key_L), QKeySequence(Qt::CTRL | Qt::Key_P), QKeySequence(Qt::CTRL | Qt::Key_T)},
         &TfPreviewVCL::PrinterSetupExecute);
    make(Cauta, "Cauta", {QKeySequence(Qt::CTRL | Qt::Key_F), QKeySequence(Qt::Key_C)}, &TfPreviewVCL::CautaExecute);
    make(Gata, "Gata", {QKeySequence(Qt::Key_Escape)}, &TfPreviewVCL::GataExecute);
    make(ACalculator, "ACalculator", {QKeySequence(Qt::Key_F5)}, &TfPreviewVCL::ACalculatorExecute);
    // Alt+F4 does not close the window; E, Ctrl+Alt+Q, F3 and F12 are taken and do nothing.
    make(Action4, "Action4", {QKeySequence(Qt::ALT | Qt::Key_F4)}, nullptr);
    // The same pointer is reused only as an output slot for the key-only actions. Each one still
    // belongs to the window and stays in al.
    QAction* unused = nullptr;
    make(unused, "exporte", {QKeySequence(Qt::Key_E)}, nullptr);
    make(unused, "Action1", {QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Q)}, nullptr);
    make(unused, "Action2", {QKeySequence(Qt::Key_F3)}, nullptr);
    make(unused, "Action3", {QKeySequence(Qt::Key_F12)}, nullptr);
}

void TfPreviewVCL::BuildExportMenu()
{
    popExport = new QMenu(this);
    popExport->setObjectName(QStringLiteral("popExport"));
    // Items at twice the usual height.
    popExport->setStyleSheet(QStringLiteral("QMenu::item { padding: 7px 24px 7px 24px; }"));
    struct Item
    {
        const char* name;
        const char* caption;
        std::function<void()> handler;
    };
    // The layout exports as their table lists them, then the data-only ones.
    std::vector<Item> items;
    for (const LayoutExportFormat& format : LayoutExportFormats())
        items.push_back({format.menuItem, format.caption, [this, kind = format.kind]() { EngineExport(kind); }});
    const Item dataOnly[] = {
        {"Etxt", "Text (decat datele)", [this]() { EtxtClick(); }},
        {"Ecsv", "Text CSV (decat datele)", [this]() { EcsvClick(); }},
        {"Exls", "Document Excel (decat datele)", [this]() { ExlsClick(); }},
        {"Eods_jd", "Document OpenOffice ODS (decat datele)", [this]() { Eods_jdClick(); }},
    };
    // The four data-only exports follow every layout format.
    items.insert(items.end(), std::begin(dataOnly), std::end(dataOnly));
    for (const Item& item : items) {
        QAction* action = popExport->addAction(QLatin1String(item.caption));
        action->setObjectName(QLatin1String(item.name));
        // The handler is copied into the connection, so it outlives the local list.
        connect(action, &QAction::triggered, this, [handler = item.handler]() { Guarded(handler); });
        // Kept in menu order for ExportItems.
        m_exportItems.push_back(action);
    }
}

std::vector<QAction*> TfPreviewVCL::ExportItems() const
{
    // Returns a copy, so callers cannot change the window's own list.
    return m_exportItems;
}

void TfPreviewVCL::SuspendActions(bool suspend)
{
    // While suspended, none of the keys in al reach their handlers. The search field and the sort
    // lists can then receive plain letters.
    m_suspended = suspend;
    for (QAction* a : al)
        a->setEnabled(!suspend);
}

// --- preparation -------------------------------------------------------------------------------

void PreviewReport(TfPreviewVCL& window, const QString& name, const std::vector<Dataset*>& datasets)
{
    // Forwards to the member function, for callers that only hold the window.
    window.PreviewReport(name, datasets);
}

void TfPreviewVCL::PreviewReport(const QString& name, const std::vector<Dataset*>& datasets)
{
    Tdm& dm = m_main.Dm();
    Shell& shell = m_main.Ui();
    const QString path = dm.ReportTemplatePath(name);
    // A missing template shows the "no data" message and leaves the window closed.
    if (!QFileInfo(path).isFile()) {
        shell.ShowMessage(kNoData);
        return;
    }
    // The print dialog is built when printing is first used: the preview does not need it.
    m_printingReady = true;
    QString error;
    if (!rp.LoadFromFile(path, &error)) {
        // A template that cannot be read is logged. The view is then pointed at an empty report,
        // so it does not keep showing the pages of an earlier one.
        WriteLog(dm, LogCategory::ErrorUnlisted, QStringLiteral("Sablonul %1 nu poate fi citit: %2").arg(name, error));
        pages = PreparedReport{};
        frp->SetReport(&pages);
        shell.ShowMessage(kNoData);
        return;
    }
    LogTemplateNotes();
    BindReportDatasets(rp, datasets);
    SetReportVariables(rp, AppVersionMajor, AppVersionMinor);
    // Every preview starts with one copy, both in the report and in the print options.
    rp.SetCopies(1);
    printOptions.copies = 1;
    // A printer chosen earlier in this window is kept. Only the first preview takes the printer
    // stored in the template.
    if (printOptions.printerName.isEmpty())
        printOptions.printerName = rp.Template().printerName;
    ApplyMemoTagFormats(rp);
    DeclareReportFunctions(rp);
    // Pages are built before the sort lists are filled, and both happen before the window is
    // shown.
    BuildPages();
    FillSortLists();

    // The window covers the whole available area of the primary screen.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        setGeometry(screen->availableGeometry());
    // A modeless preview returns at once. Otherwise exec blocks until the window is closed.
    if (hooks.modeless) {
        show();
        return;
    }
    exec();
}

void TfPreviewVCL::LogTemplateNotes()
{
    // Once per template file for the whole run.
    static QSet<QString> logged;
    const QFileInfo info(rp.FileName());
    // The modification time is part of the key, so a template edited during the run is logged
    // again.
    const QString key = info.absoluteFilePath() + QString::number(info.lastModified().toMSecsSinceEpoch());
    if (logged.contains(key))
        return;
    logged.insert(key);
    const ReportTemplate& t = rp.Template();
    if (!t.skipped.isEmpty())
        WriteLog(m_main.Dm(), QStringLiteral("Raport"),
                 QStringLiteral("%1: obiecte nesuportate, omise: %2")
                     .arg(info.fileName(), t.skipped.join(QStringLiteral(", "))));
    if (!t.ignored.isEmpty())
        WriteLog(m_main.Dm(), QStringLiteral("Raport"),
                 QStringLiteral("%1: ignorate (scripturi, intinderi): %2")
                     .arg(info.fileName(), t.ignored.join(QStringLiteral(", "))));
}

ReportProgress* TfPreviewVCL::NewProgress(const QString& caption)
{
    // The caller owns the result. Every caller in this file holds it in a unique_ptr and resets it
    // once its work is done.
    auto* progress = new ReportProgress(this, caption, hooks.confirmCancel);
    if (hooks.progressCreated)
        hooks.progressCreated(*progress);
    return progress;
}

void TfPreviewVCL::BuildPages()
{
    // The pages to show first are built before the window shows; the view goes on with the rest
    // while it is shown. It lets the report before go first.
    constexpr int kFirstPages = 2;
    // The view is detached before the pages it points at are replaced.
    frp->SetReport(nullptr);
    std::unique_ptr<ReportProgress> progress(NewProgress(QStringLiteral("Se construieste raportul")));
    // Only the first two pages are built here; the view builds the rest as they are shown.
    pages = rp.Prepare(progress.get(), kFirstPages);
    // The first page is laid out under the same window: its totals are worked out only now and may
    // take long, so it can be stopped like the build. A stopped build shows what it has.
    if (!pages.cancelled)
        pages.LayOut(0, progress.get());
    progress.reset();
    frp->SetReport(&pages);
    const QString mode = rp.Template().zoomMode;
    // The template's zoom mode is applied in order: fit to page width, then whole page, otherwise
    // the stored zoom factor. A factor of zero or less is treated as 100%.
    if (mode == QLatin1String("zmPageWidth"))
        frp->ZoomToPageWidth();
    else if (mode == QLatin1String("zmWholePage"))
        frp->ZoomToWholePage();
    else
        frp->SetZoom(rp.Template().previewZoom > 0 ? rp.Template().previewZoom : 1.0);
    // The errors of the build and of the first pages; those of later pages as they are met.
    m_errorsShown = 0;
    pages.Page(0);
    ShowNewErrors();
}

void TfPreviewVCL::ShowNewErrors()
{
    const QStringList errors = pages.Errors();
    // Nothing new since the last call: nothing is logged or shown.
    if (errors.size() <= m_errorsShown)
        return;
    // Only the errors not yet shown. For example, with 3 shown and 5 in the list, the last 2 are
    // reported and m_errorsShown becomes 5.
    const QStringList fresh = errors.mid(m_errorsShown);
    m_errorsShown = int(errors.size());
    const QString text = QStringLiteral("Erori in raportul %1:\n%2")
                             .arg(QFileInfo(rp.FileName()).fileName(), fresh.join(QLatin1Char('\n')));
    // The same text goes to the log and to the user.
    WriteLog(m_main.Dm(), LogCategory::ErrorUnlisted, text);
    m_main.Ui().ShowMessage(text);
}

void TfPreviewVCL::FillSortLists()
{
    // Each list's selection is remembered before it is cleared, because clearing it loses the
    // index.
    std::array<int, 7> remembered{};
    for (size_t i = 0; i < crt.size(); ++i) {
        remembered[i] = crt[i]->currentIndex();
        crt[i]->clear();
    }
    // The field names come from the first bound dataset. Without one, all seven lists stay empty.
    if (ReportBridge* first = rp.FirstBound(10); first && first->source) {
        const QStringList names = FieldDisplayNames(*first->source);
        for (QComboBox* list : crt)
            list->addItems(names);
    }
    for (size_t i = 0; i < crt.size(); ++i)
        crt[i]->setCurrentIndex(m_keepSortChoices && remembered[i] >= 0 ? remembered[i] : -1);
}

// --- window ------------------------------------------------------------------------------------

void TfPreviewVCL::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    activateWindow();
    // Gives the keyboard to the preview, so the paging and zoom keys work right away.
    frp->setFocus();
}

void TfPreviewVCL::closeEvent(QCloseEvent* event)
{
    // The first close while the search panel is open only hides the panel, and the window stays
    // open.
    if (panc->isVisible()) {
        panc->hide();
        event->ignore();
        return;
    }
    setResult(QDialog::Rejected);
    event->accept();
}

void TfPreviewVCL::reject()
{
    // Sends Escape and the dialog's other reject paths through closeEvent, so an open search panel
    // is closed first there too.
    close();
}

bool TfPreviewVCL::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == cata) {
        if (event->type() == QEvent::FocusIn) {
            // The window's shortcuts are off while the search text has the focus, so typed letters
            // such as P or C end up in the field.
            SuspendActions(true);
        } else if (event->type() == QEvent::FocusOut) {
            SuspendActions(false);
        } else if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            // Escape leaves the search: the focus goes back to the preview, the panel hides,
            // "Urmatorul" is disabled and the match marks are cleared. Returning true keeps the
            // key from reaching the dialog, which would otherwise close.
            if (key->key() == Qt::Key_Escape) {
                Guarded([this]() {
                    frp->setFocus();
                    panc->hide();
                    fn->setEnabled(false);
                    frp->ClearMarks();
                });
                return true;
            }
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                Guarded([this]() {
                    // Enter repeats the last search only if the text is unchanged since that
                    // search. Otherwise it starts a new one.
                    if (fn->isEnabled() && cata->text() == m_lastSearch)
                        fnClick();
                    else
                        JvXPButton1Click();
                });
                return true;
            }
        }
        return false;
    }
    // A letter typed into a sort list picks a field there and never prints.
    for (QComboBox* list : crt)
        if (watched == list) {
            if (event->type() == QEvent::FocusIn)
                SuspendActions(true);
            else if (event->type() == QEvent::FocusOut && !cata->hasFocus())
                SuspendActions(false);
            return false;
        }
    if (watched == frp->viewport() && event->type() == QEvent::Wheel) {
        const auto* wheel = static_cast<QWheelEvent*>(event);
        const QPoint delta = wheel->angleDelta();
        // The vertical turn is used when present, otherwise the horizontal one. A tilt-only wheel
        // therefore still scrolls.
        const int turn = delta.y() != 0 ? delta.y() : delta.x();
        // A zero delta is consumed, so the view does not scroll on its own.
        if (turn == 0)
            return true;
        const bool up = turn > 0;
        // The whole state counts: Ctrl with a mouse button held is "anything else".
        const bool ctrlOnly = wheel->modifiers() == Qt::ControlModifier && wheel->buttons() == Qt::NoButton;
        const bool shiftOnly = wheel->modifiers() == Qt::ShiftModifier && wheel->buttons() == Qt::NoButton;
        // Ctrl alone zooms, Shift alone scrolls one step sideways, and any other state scrolls one
        // step vertically. Turning up scrolls left or up, shown by the -1.
        if (ctrlOnly)
            up ? frp->ZoomIn() : frp->ZoomOut();
        else if (shiftOnly)
            frp->ScrollStep(up ? -1 : 1, 0);
        else
            frp->ScrollStep(0, up ? -1 : 1);
        // Every wheel event is consumed, so the scroll area's own scrolling never also happens.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TfPreviewVCL::GataExecute()
{
    close();
}

void TfPreviewVCL::PrimaPaginaExecute()
{
    frp->First();
}

void TfPreviewVCL::PriorPageExecute()
{
    frp->Prior();
}

void TfPreviewVCL::NextPageExecute()
{
    frp->Next();
}

void TfPreviewVCL::UltimaPaginaExecute()
{
    frp->Last();
}

void TfPreviewVCL::ZoominExecute()
{
    frp->ZoomIn();
}

void TfPreviewVCL::ZoomoutExecute()
{
    frp->ZoomOut();
}

void TfPreviewVCL::SusExecute()
{
    frp->ScrollStep(0, 1);
}

void TfPreviewVCL::JosExecute()
{
    frp->ScrollStep(0, -1);
}

void TfPreviewVCL::StangaExecute()
{
    frp->ScrollStep(-1, 0);
}

void TfPreviewVCL::DreaptaExecute()
{
    frp->ScrollStep(1, 0);
}

void TfPreviewVCL::ACalculatorExecute()
{
    // Starts the first of these calculators found on the search path, detached from this process.
    // If none is found, nothing happens.
    for (const char* program : {"gnome-calculator", "kcalc", "galculator", "mate-calc", "xcalc"}) {
        const QString found = QStandardPaths::findExecutable(QLatin1String(program));
        if (!found.isEmpty()) {
            ChildCommand command;
            command.program = found;
            ChildProcess::StartDetached(command);
            return;
        }
    }
}

// --- sort panel --------------------------------------------------------------------------------

void TfPreviewVCL::SpeedButton1Click()
{
    // Shows or hides the sort panel.
    pans->setVisible(!pans->isVisible());
}

void TfPreviewVCL::refClick()
{
    std::vector<SortChoice> choices;
    for (size_t i = 0; i < crt.size(); ++i)
        choices.push_back({crt[i]->currentIndex() >= 0 ? crt[i]->currentText() : QString(), sw[i]->isChecked()});
    const QString order = SortOrderText(choices);
    // The pages built keep the order they were built in: those not laid out yet are laid out
    // before the list changes.
    pages.LayOutAll();
    // The sort keys are resolved against the field names of the dataset being sorted.
    if (!rp.ReportDatasets().empty())
        if (ReportBridge* first = rp.FirstBound(10); first && first->source)
            first->source->SetSort(SortKeysFromOrderText(order, first->source->FieldNames()));
    // The flag holds only while the focus moves to the preview, for whatever FillSortLists call
    // that move leads to.
    m_keepSortChoices = true;
    frp->setFocus();
    m_keepSortChoices = false;
    // Hides the panel again, since it was open when its reload button was clicked.
    pans->setVisible(!pans->isVisible());
}

// --- search ------------------------------------------------------------------------------------

void TfPreviewVCL::CautaExecute()
{
    // If the panel is already open, the typed text and the focus are left alone.
    if (panc->isVisible())
        return;
    panc->show();
    cata->clear();
    cata->setFocus();
}

void TfPreviewVCL::JvXPButton1Click()
{
    frp->ClearMarks();
    // The checkbox makes the search start from the beginning of the report.
    const bool found = frp->Find(cata->text(), cbcata->isChecked());
    // Enabled even when nothing was found, so the same search can still be continued.
    fn->setEnabled(true);
    cata->setFocus();
    // Remembered for fnClick's message and for the Enter handling in eventFilter.
    m_lastSearch = cata->text();
    // An empty search shows no message.
    if (!found && !cata->text().isEmpty())
        m_main.Ui().ShowMessage(QStringLiteral("Textul \"%1\" nu a fost gasit.").arg(cata->text()));
}

void TfPreviewVCL::fnClick()
{
    if (!frp->FindNext())
        m_main.Ui().ShowMessage(QStringLiteral("Textul \"%1\" nu mai apare.").arg(m_lastSearch));
    // Keeps the focus in the search field, so Enter can repeat the search.
    cata->setFocus();
}

void TfPreviewVCL::frpClick()
{
    // Clicking the page dismisses the search the same way Escape does in the search field.
    frp->setFocus();
    panc->hide();
    fn->setEnabled(false);
    frp->ClearMarks();
}

// --- printing ----------------------------------------------------------------------------------

PrintSetupDialog* TfPreviewVCL::PrintDialog()
{
    // Created on first use, and only after PreviewReport has run. Until then it returns null and
    // the printing handlers do nothing.
    if (!printDialog && m_printingReady) {
        printDialog = new PrintSetupDialog(this);
        // The file output and current-page choices are hidden; TipareesteaExecute treats the
        // current page itself.
        printDialog->FileCB->hide();
        printDialog->CurPageRB->hide();
    }
    return printDialog;
}

void TfPreviewVCL::PrinterSetupExecute()
{
    if (!PrintDialog())
        return;
    // The shortcuts are suspended while the setup dialog is open, and restored afterwards whatever
    // the answer.
    SuspendActions(true);
    printDialog->Load(printOptions);
    // A hook, when set, takes the place of showing the dialog.
    const bool confirmed = hooks.printSetup ? hooks.printSetup(*printDialog) : printDialog->exec() == QDialog::Accepted;
    if (confirmed)
        printDialog->Store(printOptions);
    // The printer follows the list whatever the answer.
    printOptions.printerName = printDialog->PrintersCB->currentText();
    SuspendActions(false);
}

void TfPreviewVCL::TipareesteaExecute()
{
    // An empty report prints nothing.
    if (!pages.PageCount())
        return;
    const int current = frp->CurrentPage();
    // "Current page" is turned into an explicit page number before printing. For example, on page
    // 4 the range becomes Pages with "4".
    if (printOptions.range == PrintSettings::Range::Current) {
        printOptions.range = PrintSettings::Range::Pages;
        printOptions.pages = QString::number(current);
    }
    // The printer selected in the dialog wins, when a dialog exists and lists at least one
    // printer.
    if (PrintSetupDialog* dialog = PrintDialog(); dialog && dialog->PrintersCB->count())
        printOptions.printerName = dialog->PrintersCB->currentText();

    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(QFileInfo(rp.FileName()).completeBaseName());
    // A configuring hook takes the place of looking up the named printer. Without it, failing to
    // find any printer stops the print.
    if (hooks.configurePrinter) {
        hooks.configurePrinter(printer);
    } else if (!SelectPrinter(printer, printOptions.printerName)) {
        m_main.Ui().ShowMessage(QStringLiteral("Nu este instalata nicio imprimanta!"));
        return;
    }
    const std::vector<int> chosen = PagesToPrint(printOptions, pages.PageCount(), current);
    std::unique_ptr<ReportProgress> progress(NewProgress(QStringLiteral("Se tipareste")));
    QString error;
    if (!PrintReport(pages, printer, printOptions, chosen, progress.get(), &error))
        m_main.Ui().ShowMessage(error);
    progress.reset();
    // The built pages stay as they are: printing does not use them up.
    frp->SetCurrentPage(current);
    // Undoes the earlier conversion: "4" while still on page 4 becomes Current again, so the next
    // print follows the page shown then.
    if (printOptions.range == PrintSettings::Range::Pages && printOptions.pages == QString::number(frp->CurrentPage()))
        printOptions.range = PrintSettings::Range::Current;
}

// --- exports -----------------------------------------------------------------------------------

void TfPreviewVCL::exportuClick()
{
    // The menu opens at the left edge of the button column, one pixel above the top of the export
    // button.
    const QPoint at(Panel1->mapTo(this, QPoint(0, 0)).x(), exportu->mapTo(this, QPoint(0, 0)).y() - 1);
    popExport->popup(mapToGlobal(at));
}

QString TfPreviewVCL::PickSaveFile(const QString& filter, const QString& suffix, bool confirmOverwrite)
{
    SaveFileRequest request;
    request.name = QStringLiteral("sd");
    request.filter = QtFilter(filter);
    request.defaultSuffix = suffix;
    // The report file's base name is offered as the file name.
    request.proposedName = ReportBaseName(rp.FileName());
    request.confirmOverwrite = confirmOverwrite;
    return m_main.Ui().AskSaveFileName(request);
}

void TfPreviewVCL::EngineExport(LayoutExport kind)
{
    // Created first, so the current folder is restored on every return below.
    CurrentFolderKeeper keeper;
    if (!pages.PageCount())
        return;
    const LayoutExportFormat& format = FormatOf(kind);
    const QString title = QLatin1String(format.title);
    const std::optional<ExportRange> range =
        hooks.exportOptions ? hooks.exportOptions(title) : AskExportRange(this, title);
    if (!range)
        return;
    // The format decides whether the save dialog itself confirms overwriting a file.
    const QString path =
        PickSaveFile(QLatin1String(format.filter), QLatin1String(format.suffix), format.overwritePrompt);
    if (path.isEmpty())
        return;
    PrintSettings selection;
    selection.range = range->range;
    selection.pages = range->pages;
    const int current = frp->CurrentPage();
    // The same page selection rules as printing, with the current page for a "current" choice.
    const std::vector<int> chosen = PagesToPrint(selection, pages.PageCount(), current);
    std::unique_ptr<ReportProgress> progress(NewProgress(title));
    const ExportOutcome outcome = ExportLayout(kind, pages, chosen, path, progress.get(), m_main.Dm().TempFolder);
    progress.reset();
    if (outcome.written) {
        // On success, the page that was on screen is shown again before the done message.
        frp->SetCurrentPage(current);
        m_main.Ui().ShowMessage(kExportDone);
    } else if (!outcome.cancelled && !outcome.error.isEmpty()) {
        m_main.Ui().ShowMessage(outcome.error);
    }
}

Dataset* TfPreviewVCL::DataOnlySource()
{
    ReportBridge* first = rp.FirstBound(5);
    // The first bound dataset, or null when there is none.
    return first ? first->source : nullptr;
}

void TfPreviewVCL::DataOnlyExport(const QString& filter, const QString& extension, QChar separator, bool workbook)
{
    CurrentFolderKeeper keeper;
    Shell& shell = m_main.Ui();
    // The handler asks before replacing a file, the dialog does not.
    const QString chosen = PickSaveFile(filter, extension.mid(1), false);
    if (chosen.isEmpty())
        return;
    // Existence is checked on the adjusted target path, not on the name the user picked.
    const QString target = DataExportTarget(chosen, extension);
    if (QFileInfo::exists(target) &&
        !shell.AskYesNo(QStringLiteral("Confirmare"),
                        QStringLiteral("Fisierul %1 exista!\nDoriti sa-l suprascrieti?").arg(target), false))
        return;
    if (Dataset* source = DataOnlySource()) {
        // The dataset is opened if needed before its rows are read.
        if (!source->IsOpen())
            source->Open();
        DatasetRows rows(m_main.Dm().db, *source);
        if (workbook) {
            QString error;
            if (!WriteDataWorkbook(rows, target, m_main.Dm().TempFolder, &error)) {
                WriteLog(m_main.Dm(), LogCategory::ErrorUnlisted, QStringLiteral("Export Excel: %1").arg(error));
                // The cause beside the usual words, which alone would send the user looking for Excel.
                shell.ShowMessage(QStringLiteral("Nu aveti Excel-ul instalat?!\n") + error);
                return;
            }
        } else {
            // A QSaveFile that is not committed discards its temporary file when it goes out of
            // scope, so a failed write leaves any earlier file untouched.
            QSaveFile file(target);
            const QByteArray bytes = DataTextLines(rows, separator);
            QString error;
            // A failed open records its reason, and the later write and commit steps are skipped.
            bool written = file.open(QIODevice::WriteOnly);
            if (!written)
                error = file.errorString();
            written = written && WriteAllBytes(file, bytes, &error) && CommitSaveFile(file, &error);
            if (!written)
                throw std::runtime_error(
                    QStringLiteral("Fisierul %1 nu poate fi scris: %2").arg(target, error).toStdString());
        }
        // Leaves the dataset on its last record.
        source->SetRecNo(source->RecordCount() - 1);
    }
    shell.ShowMessage(kExportDone);
}

void TfPreviewVCL::EtxtClick()
{
    // Tab-separated text.
    DataOnlyExport(QStringLiteral("Fisier Text (decat cu datele)|*.txt"), QStringLiteral(".txt"), QLatin1Char('\t'),
                   false);
}

void TfPreviewVCL::EcsvClick()
{
    // Comma-separated text.
    DataOnlyExport(QStringLiteral("Fisier Text CSV (decat cu datele)|*.csv"), QStringLiteral(".csv"), QLatin1Char(','),
                   false);
}

void TfPreviewVCL::ExlsClick()
{
    // A workbook: the separator is not used for it.
    DataOnlyExport(QStringLiteral("Fisier Excel (decat cu datele)|*.xlsx"), QStringLiteral(".xlsx"), QChar(), true);
}

void TfPreviewVCL::Eods_jdClick()
{
    CurrentFolderKeeper keeper;
    // Nothing here asks before replacing an existing file.
    const QString chosen =
        PickSaveFile(QStringLiteral("Document OpenOffice (decat datele)|*.ods"), QStringLiteral("ods"), false);
    if (chosen.isEmpty())
        return;
    // Stays null when there is no bound dataset, and the ODS export receives null rows.
    std::unique_ptr<DatasetRows> rows;
    if (Dataset* source = DataOnlySource())
        rows = std::make_unique<DatasetRows>(m_main.Dm().db, *source);
    // Progress is shown on the window's own bar.
    ProgressBarRows progress(*pb);
    ExportReportDataToOds(m_main.Dm(), chosen, ReportBaseName(rp.FileName()), rows.get(), &progress);
}
