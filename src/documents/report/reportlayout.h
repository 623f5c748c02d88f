#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include "documents/report/pagemodel.h"
#include "documents/report/reportbridge.h"
#include "documents/report/reportexpr.h"
#include "documents/report/reporttemplate.h"

// What a build lays out from, copied at Prepare: the pages laid out later read the template,
// the variables and the functions as they were then, whatever the engine loads meanwhile.
struct LayoutContext
{
    ReportTemplate templ;
    std::vector<ReportBridge> bridges;
    std::vector<std::pair<QString, ReportValue>> variables;
    QHash<QString, QString> functions;
    ReportUserFunction userFunction;
    // The time the report shows for Date, Time and Now: the build's.
    QDateTime now;
    // The lists' current rows at the build (what a field outside a data band reads).
    std::vector<int> current;

    std::optional<ReportValue> CallFunction(const QString& name, const std::vector<ReportValue>& args,
                                            QString* error) const
    {
        if (!functions.contains(name))
            return std::nullopt;
        if (!userFunction) {
            *error = QStringLiteral("%1: functie fara implementare").arg(name);
            return ReportValue::Null();
        }
        return userFunction(name, args, error);
    }
};

// What the build found out, from which any page is laid out again on its own: where each page
// starts follows from the rows, the group changes, the heights of the stretched bands and the stop.
struct BuildRecord
{
    // The build has walked every row (or was stopped): `pages` is the page count.
    bool complete = false;
    int pages = 0;
    std::vector<int> pageTemplate; // per page: the template page it is made from
    std::vector<int> sectionRows;  // per data band: its rows at the build
    // Per data band with groups, per row: the outermost group that changes there.
    std::vector<std::vector<quint16>> groupChanges;
    int stopRows = -1; // rows done when the user stopped the build
    // The height of each stretched band printed, in the order the build printed them.
    std::vector<float> stretchedHeights;
};

// The errors of a report, each once, the first few dozen.
struct ErrorList
{
    QStringList list;
    QSet<QString> seen;

    void Add(const QString& message);
};

class ReportLayout;

// Where a build pauses: once `pages` pages are whole (the walk has begun the page
// after them), or after `rows` more rows; 0 for neither. A step walks one row at least.
struct BuildPause
{
    int pages = 0;
    int rows = 0;
};

// The build: one walk over every row that lays nothing out. It finds where each page starts and
// what the group conditions give (into the record), gathers the errors, and is what a monitor may
// stop. It may be walked in steps: the pages the record holds whole can be laid out while the
// rest is still to be walked.
class SteppedBuild
{
public:
    SteppedBuild(std::shared_ptr<const LayoutContext> context, std::shared_ptr<BuildRecord> record,
                 std::shared_ptr<ErrorList> errors);
    ~SteppedBuild();
    SteppedBuild(const SteppedBuild&) = delete;
    SteppedBuild& operator=(const SteppedBuild&) = delete;

    // Walks on from where the last step paused, under `monitor` for this step (null: none), until
    // the pause or the end; at the end, or when the monitor stops it, the record is complete.
    void Step(ReportMonitor* monitor, BuildPause pause);
    // The pages the record holds whole: every page but the one the walk is on.
    int PagesKnown() const;
    // The item styles, gathered when the template was compiled.
    const std::vector<ItemStyle>& Styles() const { return m_styles; }

private:
    std::shared_ptr<const LayoutContext> m_context;
    std::shared_ptr<BuildRecord> m_record;
    std::shared_ptr<ErrorList> m_errors;
    std::vector<ItemStyle> m_styles;
    std::vector<PreparedPage> m_none;
    std::unique_ptr<ReportLayout> m_walk;
};

// Lays pages firstPage..lastPage (0-based) of a built report out into `pages`. Under a monitor that
// stops it: the number (1-based) of the last page, which holds what was laid out until then; 0
// otherwise.
int LayOutPages(const LayoutContext& context, const BuildRecord& built, ErrorList& errors, ReportMonitor* monitor,
                int firstPage, int lastPage, std::vector<PreparedPage>& pages);
