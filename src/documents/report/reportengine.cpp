/*
 * Implements PreparedReport, the ReportEngine's registries of datasets, variables and host
 * functions, and Prepare. Prepare copies the engine into a shared LayoutContext, runs a
 * SteppedBuild for the first pages, and wraps the build in LaidOutPages. LaidOutPages owns the
 * build while it goes on. It lays pages out on demand from the shared BuildRecord and ErrorList,
 * and keeps a bounded cache of recently used pages. A report numbers the source's pages first,
 * then the pages added with AddPage, which count in PagesSoFar only once the build is complete. A
 * stop, whether during the build or while a page is laid out, cuts the report there and marks it
 * cancelled.
 */
#include "documents/report/reportengine.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <QRegularExpression>

#include "common/clock.h"
#include "documents/report/reportlayout.h"
#include "storage/dataset.h"

PreparedReport::PreparedReport(std::vector<ItemStyle> itemStyles, std::shared_ptr<PageSource> source, bool wasCancelled)
    : styles(std::move(itemStyles)), cancelled(wasCancelled), m_source(std::move(source))
{
}

int PreparedReport::PageCount() const
{
    // Counting through the source walks a build still going on to its end, so this call may cost
    // the whole build; the pages given whole are added after the built ones.
    return (m_source ? m_source->PageCount() : 0) + int(m_pages.size());
}

int PreparedReport::PagesSoFar() const
{
    if (!m_source)
        return int(m_pages.size());
    // The pages given whole come after the built ones: they are in place once the build is.
    return m_source->PagesSoFar() + (m_source->Complete() ? int(m_pages.size()) : 0);
}

bool PreparedReport::Complete() const
{
    return !m_source || m_source->Complete();
}

bool PreparedReport::BuildMore(int rows, ReportMonitor* monitor)
{
    if (!m_source)
        return true;
    // A monitor stop undoes nothing: the pages built so far stay, and only the report's flag
    // records the stop.
    if (!m_source->BuildMore(rows, monitor))
        cancelled = true;
    return m_source->Complete();
}

std::shared_ptr<const PreparedPage> PreparedReport::Page(int page) const
{
    if (page < 0)
        return nullptr;
    // Pages the build has already gone past are served without walking it further; only a later
    // page lets the next lines run the build to its end.
    if (m_source && page < m_source->PagesSoFar())
        return m_source->Page(page);
    // Past the pages built so far: the build is walked to its end first.
    const int fromSource = m_source ? m_source->PageCount() : 0;
    if (page < fromSource)
        return m_source->Page(page);
    // Example: with 10 built pages and 2 given whole, page 11 maps to the second given page, and
    // page 12 gives null.
    const size_t given = size_t(page - fromSource);
    return given < m_pages.size() ? m_pages[given] : nullptr;
}

QSizeF PreparedReport::PageSize(int page) const
{
    if (page < 0)
        return QSizeF();
    // Same order of lookups as Page, but through the source's PageSize, so no page is laid out; a
    // page past those built still walks the build to its end.
    if (m_source && page < m_source->PagesSoFar())
        return m_source->PageSize(page);
    const int fromSource = m_source ? m_source->PageCount() : 0;
    if (page < fromSource)
        return m_source->PageSize(page);
    const size_t given = size_t(page - fromSource);
    return given < m_pages.size() ? m_pages[given]->size : QSizeF();
}

bool PreparedReport::LayOut(int page, ReportMonitor* monitor)
{
    if (!m_source || page < 0)
        return true;
    // A page the build has not reached yet: the build goes on first, under the same monitor.
    if (page >= m_source->PagesSoFar() && !BuildMore(0, monitor))
        return false;
    // The build is at its end and the page is still past it: the page does not exist, and that is
    // not a stop.
    if (page >= m_source->PagesSoFar())
        return true;
    // A stop while this page is laid out is recorded on the report; the source keeps the page as
    // far as it got.
    if (m_source->LayOut(page, monitor))
        return true;
    cancelled = true;
    return false;
}

void PreparedReport::AddPage(PreparedPage page)
{
    m_pages.push_back(std::make_shared<const PreparedPage>(std::move(page)));
}

void PreparedReport::LayOutAll()
{
    if (!m_source)
        return;
    // Asking the source for every page walks the build to its end and lays each page out. The
    // errors are taken before the source is dropped, because Errors reads m_errors from then on.
    std::vector<std::shared_ptr<const PreparedPage>> all;
    for (int p = 0; p < m_source->PageCount(); ++p)
        all.push_back(m_source->Page(p));
    m_errors = m_source->Errors();
    m_source.reset();
    // Pages given whole keep their place after the built ones.
    all.insert(all.end(), m_pages.begin(), m_pages.end());
    m_pages = std::move(all);
}

QStringList PreparedReport::Errors() const
{
    return m_source ? m_source->Errors() : m_errors;
}

QStringList PreparedReport::PageTexts(int page) const
{
    QStringList out;
    const std::shared_ptr<const PreparedPage> laidOut = Page(page);
    if (!laidOut)
        return out;
    // Only non-empty text items count; the pointers stay valid while laidOut holds the page.
    std::vector<const PageItem*> items;
    for (const PageItem& item : laidOut->items)
        if (item.kind == PageItem::Kind::Text && !item.text.isEmpty())
            items.push_back(&item);
    // Tops within half a unit count as one line and are ordered by left; the stable sort keeps
    // items at the same spot in page order. Example: tops 10.0 and 10.3 are one line, 10.0 and
    // 11.0 are two.
    std::stable_sort(items.begin(), items.end(), [](const PageItem* a, const PageItem* b) {
        if (std::fabs(a->rect.top() - b->rect.top()) > 0.5)
            return a->rect.top() < b->rect.top();
        return a->rect.left() < b->rect.left();
    });
    for (const PageItem* item : items)
        out << item->text;
    return out;
}

QStringList PreparedReport::TextsOf(const QString& name) const
{
    QStringList out;
    // PageCount walks a build still going on to its end, and each page is then fetched in turn, so
    // this can cost a layout of the whole report.
    for (int p = 0; p < PageCount(); ++p)
        for (const PageItem& item : Page(p)->items)
            if (item.name == name)
                out << item.text;
    return out;
}

ReportEngine::ReportEngine()
{
    // Each of the twelve bridges starts unbound: Tag 0 and no list.
    for (const QString& name : BridgeNames())
        m_bridges.push_back({name, 0, nullptr});
}

QStringList ReportEngine::BridgeNames()
{
    QStringList names{QStringLiteral("dqry")};
    // dqry1 to dqry10 follow dqry; Prepare's current rows are kept in this same bridge order.
    for (int i = 1; i <= 10; ++i)
        names << QStringLiteral("dqry%1").arg(i);
    names << QStringLiteral("qryMonitor");
    return names;
}

bool ReportEngine::LoadFromFile(const QString& path, QString* error)
{
    std::optional<ReportTemplate> loaded = LoadReportTemplate(path, error);
    m_loaded = loaded.has_value();
    m_fileName = path;
    // A failed load leaves an empty template, but the file name still records the path tried, and
    // the copy count is reset from the template.
    m_template = loaded ? std::move(*loaded) : ReportTemplate{};
    m_copies = m_template.copies;
    return m_loaded;
}

std::vector<TemplateObject*> ReportEngine::MemoViews()
{
    std::vector<TemplateObject*> out;
    for (TemplatePage& page : m_template.pages)
        for (TemplateBand& band : page.bands)
            for (TemplateObject& object : band.objects)
                if (object.type == ObjectType::Memo)
                    out.push_back(&object);
    return out;
}

ReportBridge* ReportEngine::Bridge(const QString& name)
{
    // Names match in any letter case; the first match in bridge order wins.
    for (ReportBridge& b : m_bridges)
        if (b.name.compare(name, Qt::CaseInsensitive) == 0)
            return &b;
    return nullptr;
}

void ReportEngine::AddReportDataset(int bridge)
{
    // A bridge already listed is ignored, so the list keeps the order in which each bridge was
    // first added.
    if (std::find(m_reportDatasets.begin(), m_reportDatasets.end(), bridge) == m_reportDatasets.end())
        m_reportDatasets.push_back(bridge);
}

ReportBridge* ReportEngine::FirstBound(int last)
{
    // The report's dataset list only gates the search: the bridges searched are Bridges()[0 ..
    // last] by index, not those in the list.
    if (m_reportDatasets.empty())
        return nullptr;
    for (int i = 0; i <= last && i < int(m_bridges.size()); ++i)
        if (m_bridges[size_t(i)].tag != 0)
            return &m_bridges[size_t(i)];
    return nullptr;
}

void ReportEngine::SetVariable(const QString& name, const ReportValue& value)
{
    for (auto& v : m_variables)
        if (v.first.compare(name, Qt::CaseInsensitive) == 0) {
            v.second = value;
            return;
        }
    m_variables.emplace_back(name, value);
}

QStringList ReportEngine::VariableNames() const
{
    QStringList out;
    for (const auto& v : m_variables)
        out << v.first;
    return out;
}

void ReportEngine::AddFunction(const QString& declaration, const QString& category, const QString& description)
{
    Q_UNUSED(category);
    Q_UNUSED(description);
    // Captures the identifier after function or procedure and reads nothing after it. A
    // declaration that does not match is dropped without error, and a later declaration of the
    // same name replaces the earlier one.
    static const QRegularExpression name(QStringLiteral("^\\s*(?:function|procedure)\\s+([A-Za-z_][A-Za-z0-9_]*)"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = name.match(declaration);
    if (m.hasMatch())
        m_functions.insert(m.captured(1).toUpper(), declaration);
}

namespace {

// The pages of a built report, laid out when asked for and kept while they are among the last
// few dozen used: a report of 100,000 rows never holds its thousands of pages at once. The build
// may still be going on: the pages it has gone past are at hand, the rest come as it goes on.
class LaidOutPages final : public PageSource
{
public:
    LaidOutPages(std::shared_ptr<const LayoutContext> context, std::shared_ptr<BuildRecord> record,
                 std::shared_ptr<ErrorList> errors, std::unique_ptr<SteppedBuild> build)
        : m_context(std::move(context)), m_record(std::move(record)), m_errors(std::move(errors)),
          m_build(std::move(build))
    {
        // A build that has already reached its end is not kept, because Complete reads whether
        // m_build is held.
        if (m_record->complete)
            m_build.reset();
    }

    QSizeF PageSize(int page) const override
    {
        // pageTemplate gives the template page each built page uses; the paper size comes from
        // that page in millimetres and is converted to units.
        const int index = m_record->pageTemplate[size_t(page)];
        const TemplatePage& p = m_context->templ.pages[size_t(index)];
        return QSizeF(MmToUnits(p.paperWidthMm), MmToUnits(p.paperHeightMm));
    }

    int PageCount() override
    {
        BuildMore(0, nullptr);
        return PagesSoFar();
    }

    int PagesSoFar() const override
    {
        const int pages = m_build ? m_build->PagesKnown() : m_record->pages;
        // After a stop the count is capped at the cut, even where the build knew of more pages.
        return m_cut > 0 ? std::min(m_cut, pages) : pages;
    }

    bool Complete() const override { return !m_build; }

    bool BuildMore(int rows, ReportMonitor* monitor) override
    {
        if (!m_build)
            return true;
        // The second field carries the row count here, while Prepare's first step carries its page
        // count in the first field.
        m_build->Step(monitor, {0, rows});
        if (!m_record->complete)
            return true;
        m_build.reset();
        // The pages laid out so far did not know the page count: they are laid out again.
        m_kept.clear();
        // A stop leaves stopRows at 0 or more, which Prepare also reads as cancellation.
        return m_record->stopRows < 0;
    }

    std::shared_ptr<const PreparedPage> Page(int page) override { return Get(page, nullptr); }

    bool LayOut(int page, ReportMonitor* monitor) override
    {
        Get(page, monitor);
        // m_cut stays set after any stop, so once the report has been cut, every later call
        // reports false.
        return m_cut == 0;
    }

    QStringList Errors() const override { return m_errors->list; }

private:
    std::shared_ptr<const PreparedPage> Get(int page, ReportMonitor* monitor)
    {
        if (page < 0 || page >= PagesSoFar())
            return nullptr;
        // A page right after the last one asked counts as reading onward; the counter orders the
        // kept pages by their last use.
        const bool onward = page == m_lastAsked + 1;
        m_lastAsked = page;
        ++m_useCount;
        if (const auto it = m_kept.find(page); it != m_kept.end()) {
            it->second.used = m_useCount;
            return it->second.page;
        }
        // The next pages are laid out with it: a reader, a print or an export goes on to them.
        int last = std::min(PagesSoFar() - 1, page + (onward ? kOnward : kAround) - 1);
        std::vector<PreparedPage> laidOut;
        // Example: page 5 asked after page 4 lays out pages 5 to 20; page 30 asked after page 5
        // lays out 30 to 33. Both stop at the last page built so far. A cutAfter above 0 reports a
        // stop.
        const int cutAfter = LayOutPages(*m_context, *m_record, *m_errors, monitor, page, last, laidOut);
        if (cutAfter > 0) {
            // Stopped: the report ends with the page it was on, and a build still going on with it.
            m_cut = std::max(cutAfter, page + 1);
            last = std::min(last, m_cut - 1);
            if (m_build) {
                m_build.reset();
                // The record then counts the cut report as complete, so PagesSoFar and Complete
                // agree that it ends here.
                m_record->pages = m_cut;
                m_record->complete = true;
            }
        }
        for (int p = page; p <= last; ++p) {
            PreparedPage made;
            // Pages past those LayOutPages returned carry only their paper size.
            if (size_t(p - page) < laidOut.size()) {
                made = std::move(laidOut[size_t(p - page)]);
            } else {
                made.size = PageSize(p);
            }
            m_kept[p] = {std::make_shared<const PreparedPage>(std::move(made)), m_useCount};
        }
        // The pages just laid out carry the newest count, and at most 16 come in one call, so this
        // eviction never drops the page returned below. It evicts the least recently used first,
        // and the lowest page number among ties.
        while (m_kept.size() > kKept) {
            auto oldest = m_kept.begin();
            for (auto it = m_kept.begin(); it != m_kept.end(); ++it)
                if (it->second.used < oldest->second.used)
                    oldest = it;
            m_kept.erase(oldest);
        }
        return m_kept[page].page;
    }

    // Pages laid out per call after a jump, pages laid out per call when reading onward, and the
    // most pages kept.
    static constexpr int kAround = 4;
    static constexpr int kOnward = 16;
    static constexpr size_t kKept = 48;

    struct Kept
    {
        std::shared_ptr<const PreparedPage> page;
        quint64 used = 0;
    };
    std::shared_ptr<const LayoutContext> m_context;
    std::shared_ptr<BuildRecord> m_record;
    std::shared_ptr<ErrorList> m_errors;
    std::unique_ptr<SteppedBuild> m_build; // while the build goes on
    std::map<int, Kept> m_kept;
    quint64 m_useCount = 0;
    int m_lastAsked = -1;
    int m_cut = 0; // pages left after a stop; 0: all of them
};

} // namespace

PreparedReport ReportEngine::Prepare(ReportMonitor* monitor, int firstPages)
{
    if (!m_loaded)
        return PreparedReport();
    auto context = std::make_shared<LayoutContext>();
    // The template, bridges, variables, functions and handler are copied into a shared context, so
    // later changes to the engine do not reach this report; the lists the bridges point to are
    // still read through their pointers.
    context->templ = m_template;
    context->bridges = m_bridges;
    context->variables = m_variables;
    context->functions = m_functions;
    context->userFunction = m_userFunction;
    context->now = Clock::Now();
    for (const ReportBridge& b : m_bridges)
        context->current.push_back(b.source ? std::max(0, b.source->RecNo()) : 0);

    // The build walks the rows (the group conditions, where each page starts) and lays nothing
    // out; the pages are laid out when they are first shown, printed or exported.
    auto record = std::make_shared<BuildRecord>();
    auto errors = std::make_shared<ErrorList>();
    auto build = std::make_unique<SteppedBuild>(context, record, errors);
    // std::max turns a negative firstPages into 0, which walks the whole build in this one step.
    build->Step(monitor, {std::max(0, firstPages), 0});
    std::vector<ItemStyle> styles = build->Styles();
    // The report counts as cancelled when the first step was stopped.
    const bool cancelled = record->stopRows >= 0;
    return PreparedReport(std::move(styles), std::make_shared<LaidOutPages>(context, record, errors, std::move(build)),
                          cancelled);
}
