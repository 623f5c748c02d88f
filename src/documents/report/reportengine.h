#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QHash>
#include <QString>
#include <QStringList>

#include "documents/report/pagemodel.h"
#include "documents/report/reportbridge.h"
#include "documents/report/reportexpr.h"
#include "documents/report/reporttemplate.h"

// The report engine: one loaded template, its datasets, variables and host functions; Prepare
// lays the rows out into pages. A band's height is its own, unless the band is stretched: it then
// grows on each row to the lines of its stretching objects (StretchMode). Texts wrap or narrow as
// their objects ask (PlaceText); what still does not fit ends in "…".
//
// Bands print as the report designer arranges them: the report title once (before or after the
// first page header), the page header at the top of every page, then for each master data band
// (in the order of their Top) its header, its group headers, one band per row, its group
// footers and its footer, then the report summary; the page footer sits at the bottom of every
// page. Header, group and footer bands belong to the data band they surround (by Top). A band
// that does not fit opens a new page. A group opens when its condition changes from one row to
// the next. SUM, COUNT, AVG, MIN and MAX cover the rows of the group in a group footer, all rows
// in a footer or the summary, and the rows of the page in a page header or footer. Prepare is
// the build: one walk over the rows that finds the pages (so the page count is known to every
// page) and that the user may stop; each page is laid out when it is first asked for. The build
// may stop at the first pages, shown at once, and go on in steps (PreparedReport::BuildMore).
class ReportEngine
{
public:
    using UserFunction = ReportUserFunction;

    ReportEngine();

    // The names of the twelve report datasets, in their order: dqry, dqry1 ... dqry10, qryMonitor.
    static QStringList BridgeNames();

    // Loads a template (replacing the one loaded before). False, with the reason, when the file
    // is missing or not a readable template; the engine then holds no template.
    bool LoadFromFile(const QString& path, QString* error = nullptr);
    bool IsLoaded() const { return m_loaded; }
    QString FileName() const { return m_fileName; }
    const ReportTemplate& Template() const { return m_template; }
    // The text objects (TfrxMemoView, not the system texts) whose display format the host sets.
    std::vector<TemplateObject*> MemoViews();

    std::vector<ReportBridge>& Bridges() { return m_bridges; }
    ReportBridge* Bridge(const QString& name);
    // The report's list of datasets (indexes into Bridges()).
    void ClearReportDatasets() { m_reportDatasets.clear(); }
    void AddReportDataset(int bridge);
    const std::vector<int>& ReportDatasets() const { return m_reportDatasets; }
    // The first bridge among Bridges()[0 .. last] whose Tag is not 0; null when the report's
    // list of datasets is empty or none is.
    ReportBridge* FirstBound(int last);

    void ClearVariables() { m_variables.clear(); }
    void SetVariable(const QString& name, const ReportValue& value);
    QStringList VariableNames() const;

    // Declares a host function ("function MYROUND(roundValue : Double; iRound: integer): Double")
    // in a category with a description; calls go to the handler.
    void AddFunction(const QString& declaration, const QString& category, const QString& description);
    QStringList FunctionNames() const { return m_functions.keys(); }
    void SetUserFunctionHandler(UserFunction handler) { m_userFunction = std::move(handler); }

    int Copies() const { return m_copies; }
    void SetCopies(int copies) { m_copies = copies; }

    // The report over the lists as they are now: they must not change while its pages are still
    // being built or laid out (PreparedReport::LayOutAll first, when they are to change). With
    // `firstPages`, the build stops once that many pages are whole (or at the end), and the
    // report goes on with it when more is asked for; 0 builds the whole report.
    PreparedReport Prepare(ReportMonitor* monitor = nullptr, int firstPages = 0);

private:
    bool m_loaded = false;
    QString m_fileName;
    ReportTemplate m_template;
    std::vector<ReportBridge> m_bridges;
    std::vector<int> m_reportDatasets;
    std::vector<std::pair<QString, ReportValue>> m_variables;
    QHash<QString, QString> m_functions; // upper-case name -> declaration
    UserFunction m_userFunction;
    int m_copies = 1;
};
