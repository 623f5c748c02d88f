#pragma once

#include <vector>

#include <QString>
#include <QStringList>

#include "documents/report/reportengine.h"
#include "storage/dataset.h"

// What the report preview does to the engine before a build: the datasets it binds, the one
// variable, the display formats by Tag and the host functions, and the sort order of its panel.

// The value of the report variable "program".
QString ReportProgramText(int major, int minor);

// Clears the twelve report datasets (Tag 0, no list) and the report's dataset list, then binds
// the k-th given list to the k-th of dqry, dqry1 ... dqry10 (Tag 1, added to the list). A null
// entry leaves its report dataset unbound; later ones are still bound. At most eleven are used.
void BindReportDatasets(ReportEngine& rp, const std::vector<Dataset*>& datasets);

// The variable list holds only "program".
void SetReportVariables(ReportEngine& rp, int major, int minor);

// The display format of every text object (not the system texts) by its Tag: 4 a date
// "dd/mm/yyyy" with zero values empty, 3 "%2.4f", 2 "%2.2f", 1 "%2.3f" (numbers), 0 plain text;
// any other Tag keeps the template's format. Separators stay as the template has them.
void ApplyMemoTagFormats(ReportEngine& rp);

// Declares MYROUND, MYFORMAT and SUBSTR in "Functiile mele" and answers them.
void DeclareReportFunctions(ReportEngine& rp);
// MYROUND(value, decimals): halves up, decimals 0 to 20. MYFORMAT(value, decimals): the same
// value as text with that many decimals and ".". SUBSTR(text, index, count): 1-based part.
ReportValue rpUserFunction(const QString& name, const std::vector<ReportValue>& args, QString* error);

// The display name of every field of a list, in field order (the lists carry no labels, so the
// field names).
QStringList FieldDisplayNames(const Dataset& dataset);

// One pair of the sort panel: the chosen field (empty when the list has no selection) and the
// direction switch.
struct SortChoice
{
    QString field;
    bool descending = false;
};
// "data_f asc,numar_f desc": the chosen pairs in panel order.
QString SortOrderText(const std::vector<SortChoice>& choices);
// The order text as sort keys over the list's fields; names that are not fields of the list
// are left out, so the text never reaches SQL.
std::vector<SortKey> SortKeysFromOrderText(const QString& order, const QStringList& fields);

// The name the exports propose: the template's file name less its last four characters.
QString ReportBaseName(const QString& templatePath);
