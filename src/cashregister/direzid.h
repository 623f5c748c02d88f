#pragma once

#include <optional>

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include "cashregister/formula.h"
#include "cashregister/korvelredirect.h"

class Dataset;

// Produces a fiscal cash-register document (a receipt with an optional duplicate, a register
// balance, register payments, an X or a Z report) from an XML template of formula texts over the
// open datasets of a data module: the results go into a receipt file that the fiscal-printer
// driver program is then run on, or the driver program is run once per result with the result as
// one of its arguments.
//
// Template: the root's first child element whose "implicit" is true is the document section.
// Its attributes: "fisier_bon" (the receipt file; empty: one driver run per result),
// "fisier_apelat" (the driver program), "parametrii" (its arguments, split like a command line;
// "%f" in them stands for the receipt file, "%p" for one result), "eroare" (true: the driver is
// not waited for), and optionally "bon_duplicat", "bon_duplicat_new_file", "sold_in_casa",
// "plati_din_casa", "raport_x", "raport_z". Its child elements are the lines, with "formula" and
// "repetitiv" (true: the line repeats over the rows of the datasets).
class TDirezid : public QObject
{
    Q_OBJECT
public:
    explicit TDirezid(QObject* owner = nullptr);
    ~TDirezid() override;

    // Path of the XML template.
    QString XMLDataFile;
    // Its child datasets (storage Datasets, in creation order) that are open and browsing are the
    // datasets a template names, by their object names.
    QObject* DataModule = nullptr;
    // One-shot choices, cleared by every Print that got past loading the template.
    bool sold = false;     // the "sold_in_casa" document
    bool plati = false;    // the "plati_din_casa" document
    bool duplicat = false; // also the section's "bon_duplicat" text
    bool raportX = false;  // the "raport_x" document
    bool raportZ = false;  // the "raport_z" document
    TFOnShowMessageX OnShowMessageX;

    // Relative names of a template (receipt file, driver program) resolve against this folder,
    // and the driver runs in it. Default: the application's private temporary folder.
    QString WorkFolder;
    // How long Print waits: steps of `stepMs`; at most `driverSteps` for a driver program (also
    // in the once-per-result mode), at most `takeAwaySteps` for an outside driver to take the
    // receipt file away before the duplicate is written in its place.
    struct WaitLimits
    {
        int stepMs = 100;
        int driverSteps = 3001;
        int takeAwaySteps = 601;
    } Waits;

    // The datasets a text can name, collected by Print (or set by the caller for EvaluateText).
    QList<Dataset*> DataSets;

    // Produces the document; the caller sets the choices first.
    void Print();

    // Evaluates one template text: field markers, variables, escape words, then the formula.
    // An invalid formula is reported and gives nullopt. Raises for a missing field and for a
    // formula that fails while it is computed.
    std::optional<QString> EvaluateText(const QString& text);
    // Dataset text made safe inside a formula: ASCII letters, digits, the blank and
    // " . , - + : % / ( ) { } [ ] < > ? ! _ stay, every other character becomes "_".
    static QString decat_text(const QString& text);

    // Set while a Print writes the duplicate into a receipt file of its own.
    bool DuplicateNewFile() const { return m_duplicateNewFile; }
    // The variables the texts of this run named so far (cleared at the start and end of Print).
    const QStringList& VariableNames() const { return m_variableNames; }

private:
    struct Section;
    void Report(const QString& message);
    void CollectDataSets();
    void ProduceSection(Section& section);
    void Output(Section& section, const QString& result, bool fromDuplicate);
    void Finish(Section& section);
    void RunPerResult(Section& section, const QString& result);
    bool StartDriver(TKorvelRedirect& driver, const Section& section, const QStringList& arguments);
    void WaitPumping(const TKorvelRedirect& driver) const;
    QString Resolve(const QString& path) const;
    void ResetRun();

    bool m_duplicateNewFile = false;
    FormulaEvaluator m_formula;
    QStringList m_variableNames;
    QSet<QString> m_variableKeys; // the names in lower case, to find one without a scan
    QList<TCalcItem> m_variableValues;
};
