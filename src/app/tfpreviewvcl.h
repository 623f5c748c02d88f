#pragma once

#include <array>
#include <functional>
#include <optional>
#include <vector>

#include <QDialog>

#include "documents/report/reportengine.h"
#include "documents/reportexports.h"
#include "documents/reportprint.h"

class Dataset;
class PreviewView;
class PrintSetupDialog;
class QAction;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QMenu;
class QPushButton;
class QToolButton;
class QWidget;
class ReportProgress;
class TGProgressBar;
struct MainContext;

// The pages an engine export writes.
struct ExportRange
{
    PrintSettings::Range range = PrintSettings::Range::All;
    QString pages;
};

// The report preview window: it loads a template from "Rapoarte", binds the given lists, builds
// the report and shows its pages, with page navigation, zoom, search, a sort panel, printing and
// the exports. Created at start and kept until the process ends.
class TfPreviewVCL : public QDialog
{
    Q_OBJECT
public:
    explicit TfPreviewVCL(MainContext& main, QWidget* parent = nullptr);
    ~TfPreviewVCL() override;

    // The version the reports show (the main window's own).
    int AppVersionMajor = TIVRA_VERSION_MAJOR;
    int AppVersionMinor = TIVRA_VERSION_MINOR;

    // Seams for scripted runs; each defaults to the real dialog. The save dialogs go through the Shell.
    struct Hooks
    {
        std::function<std::optional<ExportRange>(const QString& title)> exportOptions;
        std::function<bool()> confirmCancel;
        // Runs the kept print set-up dialog; true when confirmed.
        std::function<bool(PrintSetupDialog&)> printSetup;
        // Prepares the printer after the preview chose it (tests print to a PDF file).
        std::function<void(QPrinter&)> configurePrinter;
        // Sees every progress window the preview opens.
        std::function<void(ReportProgress&)> progressCreated;
        // The window is shown without waiting for it to close (tests).
        bool modeless = false;
    };
    Hooks hooks;

    // Loads `name` from the reports folder, binds the lists (nulls allowed) and shows the built
    // pages; returns when the window closes. A missing or unreadable template shows
    // "Fara date de afisat!" and no window.
    void PreviewReport(const QString& name, const std::vector<Dataset*>& datasets);

    // The report and what it built.
    ReportEngine rp;
    PreparedReport pages;
    PrintSettings printOptions;

    // Components, by their design names.
    PreviewView* frp = nullptr;
    QWidget* Panel1 = nullptr;
    QToolButton* iesi = nullptr;
    QToolButton* Tipareste = nullptr;
    QToolButton* SetariImprimanta = nullptr;
    QToolButton* Prima = nullptr;
    QToolButton* Anterioara = nullptr;
    QToolButton* Urmatoarea = nullptr;
    QToolButton* Ultima = nullptr;
    QToolButton* Mareste = nullptr;
    QToolButton* Miscoreaza = nullptr;
    QToolButton* SpeedButton1 = nullptr;
    QToolButton* exportu = nullptr;
    QToolButton* SpeedButton2 = nullptr;
    QWidget* pans = nullptr;
    std::array<QComboBox*, 7> crt{};
    std::array<QCheckBox*, 7> sw{};
    QToolButton* ref = nullptr;
    QWidget* panc = nullptr;
    QLineEdit* cata = nullptr;
    QPushButton* JvXPButton1 = nullptr;
    QPushButton* fn = nullptr;
    QCheckBox* cbcata = nullptr;
    TGProgressBar* pb = nullptr;
    QMenu* popExport = nullptr;
    PrintSetupDialog* printDialog = nullptr; // built by PrintDialog() on first use of printing

    // The actions of the key table.
    QAction* Zoomin = nullptr;
    QAction* Zoomout = nullptr;
    QAction* NextPage = nullptr;
    QAction* PriorPage = nullptr;
    QAction* PrimaPagina = nullptr;
    QAction* UltimaPagina = nullptr;
    QAction* Stanga = nullptr;
    QAction* Dreapta = nullptr;
    QAction* Jos = nullptr;
    QAction* Sus = nullptr;
    QAction* Tipareestea = nullptr;
    QAction* PrinterSetup = nullptr;
    QAction* Cauta = nullptr;
    QAction* Gata = nullptr;
    QAction* ACalculator = nullptr;
    QAction* Action4 = nullptr;
    std::vector<QAction*> al; // every action, for suspending them all

    QString LastSearchText() const { return m_lastSearch; }
    bool ActionsSuspended() const { return m_suspended; }

    // Handlers.
    void GataExecute();
    void PrimaPaginaExecute();
    void PriorPageExecute();
    void NextPageExecute();
    void UltimaPaginaExecute();
    void ZoominExecute();
    void ZoomoutExecute();
    void SusExecute();
    void JosExecute();
    void StangaExecute();
    void DreaptaExecute();
    void ACalculatorExecute();
    void SpeedButton1Click();
    void refClick();
    void CautaExecute();
    void JvXPButton1Click();
    void fnClick();
    void frpClick();
    void PrinterSetupExecute();
    void TipareesteaExecute();
    void exportuClick();
    // The engine exports (Epdf ... Edbf) and the data-only ones.
    void EngineExport(LayoutExport kind);
    void EtxtClick();
    void EcsvClick();
    void ExlsClick();
    void Eods_jdClick();
    // The menu items, in menu order.
    std::vector<QAction*> ExportItems() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void reject() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildActions();
    void BuildExportMenu();
    void SuspendActions(bool suspend);
    void FillSortLists();
    void BuildPages();
    // Shows and logs the errors met since the last ones shown (pages laid out as they are reached).
    void ShowNewErrors();
    void LogTemplateNotes();
    void DataOnlyExport(const QString& filter, const QString& extension, QChar separator, bool workbook);
    ReportProgress* NewProgress(const QString& caption);
    QString PickSaveFile(const QString& filter, const QString& suffix, bool confirmOverwrite);
    Dataset* DataOnlySource();
    // The print dialog, built on first use of printing once a report was prepared (else none).
    PrintSetupDialog* PrintDialog();

    MainContext& m_main;
    bool m_printingReady = false;
    QString m_lastSearch;
    bool m_keepSortChoices = false;
    int m_errorsShown = 0;
    bool m_suspended = false;
    bool m_sortListFocused = false;
    std::vector<QAction*> m_exportItems;
};

// The preview of `name` over up to eleven lists, in the window kept by the main window.
void PreviewReport(TfPreviewVCL& window, const QString& name, const std::vector<Dataset*>& datasets);
