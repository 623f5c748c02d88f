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
    return (m_source ? m_source->PageCount() : 0) + int(m_pages.size());
}

std::shared_ptr<const PreparedPage> PreparedReport::Page(int page) const
{
    if (page < 0 || page >= PageCount())
        return nullptr;
    const int fromSource = m_source ? m_source->PageCount() : 0;
    return page < fromSource ? m_source->Page(page) : m_pages[size_t(page - fromSource)];
}

QSizeF PreparedReport::PageSize(int page) const
{
    if (page < 0 || page >= PageCount())
        return QSizeF();
    const int fromSource = m_source ? m_source->PageCount() : 0;
    return page < fromSource ? m_source->PageSize(page) : m_pages[size_t(page - fromSource)]->size;
}

bool PreparedReport::LayOut(int page, ReportMonitor* monitor)
{
    if (!m_source || page < 0 || page >= m_source->PageCount())
        return true;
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
    std::vector<std::shared_ptr<const PreparedPage>> all;
    for (int p = 0; p < m_source->PageCount(); ++p)
        all.push_back(m_source->Page(p));
    m_errors = m_source->Errors();
    m_source.reset();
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
    std::vector<const PageItem*> items;
    for (const PageItem& item : laidOut->items)
        if (item.kind == PageItem::Kind::Text && !item.text.isEmpty())
            items.push_back(&item);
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
    for (int p = 0; p < PageCount(); ++p)
        for (const PageItem& item : Page(p)->items)
            if (item.name == name)
                out << item.text;
    return out;
}

ReportEngine::ReportEngine()
{
    for (const QString& name : BridgeNames())
        m_bridges.push_back({name, 0, nullptr});
}

QStringList ReportEngine::BridgeNames()
{
    QStringList names{QStringLiteral("dqry")};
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
    for (ReportBridge& b : m_bridges)
        if (b.name.compare(name, Qt::CaseInsensitive) == 0)
            return &b;
    return nullptr;
}

void ReportEngine::AddReportDataset(int bridge)
{
    if (std::find(m_reportDatasets.begin(), m_reportDatasets.end(), bridge) == m_reportDatasets.end())
        m_reportDatasets.push_back(bridge);
}

ReportBridge* ReportEngine::FirstBound(int last)
{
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
    static const QRegularExpression name(QStringLiteral("^\\s*(?:function|procedure)\\s+([A-Za-z_][A-Za-z0-9_]*)"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = name.match(declaration);
    if (m.hasMatch())
        m_functions.insert(m.captured(1).toUpper(), declaration);
}

namespace {

// The pages of a built report, laid out when asked for and kept while they are among the last
// few dozen used: a report of 100,000 rows never holds its thousands of pages at once.
class LaidOutPages final : public PageSource
{
public:
    LaidOutPages(std::shared_ptr<const LayoutContext> context, std::shared_ptr<const BuildRecord> record,
                 std::shared_ptr<ErrorList> errors)
        : m_context(std::move(context)), m_record(std::move(record)), m_errors(std::move(errors))
    {
    }

    QSizeF PageSize(int page) const override
    {
        const int index = m_record->pageTemplate[size_t(page)];
        const TemplatePage& p = m_context->templ.pages[size_t(index)];
        return QSizeF(MmToUnits(p.paperWidthMm), MmToUnits(p.paperHeightMm));
    }

    int PageCount() const override { return m_cut > 0 ? std::min(m_cut, m_record->pages) : m_record->pages; }

    std::shared_ptr<const PreparedPage> Page(int page) override { return Get(page, nullptr); }

    bool LayOut(int page, ReportMonitor* monitor) override
    {
        Get(page, monitor);
        return m_cut == 0;
    }

    QStringList Errors() const override { return m_errors->list; }

private:
    std::shared_ptr<const PreparedPage> Get(int page, ReportMonitor* monitor)
    {
        if (page < 0 || page >= PageCount())
            return nullptr;
        const bool onward = page == m_lastAsked + 1;
        m_lastAsked = page;
        ++m_useCount;
        if (const auto it = m_kept.find(page); it != m_kept.end()) {
            it->second.used = m_useCount;
            return it->second.page;
        }
        // The next pages are laid out with it: a reader, a print or an export goes on to them.
        int last = std::min(PageCount() - 1, page + (onward ? kOnward : kAround) - 1);
        std::vector<PreparedPage> laidOut;
        const int cutAfter = LayOutPages(*m_context, *m_record, *m_errors, monitor, page, last, laidOut);
        if (cutAfter > 0) {
            // Stopped: the report ends with the page it was on.
            m_cut = std::max(cutAfter, page + 1);
            last = std::min(last, m_cut - 1);
        }
        for (int p = page; p <= last; ++p) {
            PreparedPage made;
            if (size_t(p - page) < laidOut.size()) {
                made = std::move(laidOut[size_t(p - page)]);
            } else {
                made.size = PageSize(p);
            }
            m_kept[p] = {std::make_shared<const PreparedPage>(std::move(made)), m_useCount};
        }
        while (m_kept.size() > kKept) {
            auto oldest = m_kept.begin();
            for (auto it = m_kept.begin(); it != m_kept.end(); ++it)
                if (it->second.used < oldest->second.used)
                    oldest = it;
            m_kept.erase(oldest);
        }
        return m_kept[page].page;
    }

    static constexpr int kAround = 4;
    static constexpr int kOnward = 16;
    static constexpr size_t kKept = 48;

    struct Kept
    {
        std::shared_ptr<const PreparedPage> page;
        quint64 used = 0;
    };
    std::shared_ptr<const LayoutContext> m_context;
    std::shared_ptr<const BuildRecord> m_record;
    std::shared_ptr<ErrorList> m_errors;
    std::map<int, Kept> m_kept;
    quint64 m_useCount = 0;
    int m_lastAsked = -1;
    int m_cut = 0; // pages left after a stop; 0: all of them
};

} // namespace

PreparedReport ReportEngine::Prepare(ReportMonitor* monitor)
{
    if (!m_loaded)
        return PreparedReport();
    auto context = std::make_shared<LayoutContext>();
    context->templ = m_template;
    context->bridges = m_bridges;
    context->variables = m_variables;
    context->functions = m_functions;
    context->userFunction = m_userFunction;
    context->now = Clock::Now();
    for (const ReportBridge& b : m_bridges)
        context->current.push_back(b.source ? std::max(0, b.source->RecNo()) : 0);

    // The build walks every row once (the group conditions, where each page starts) and lays
    // nothing out; the pages are laid out when they are first shown, printed or exported.
    auto record = std::make_shared<BuildRecord>();
    auto errors = std::make_shared<ErrorList>();
    std::vector<ItemStyle> styles;
    BuildLayout(*context, styles, *errors, monitor, *record);
    const bool cancelled = record->stopRows >= 0;
    return PreparedReport(std::move(styles), std::make_shared<LaidOutPages>(context, record, errors), cancelled);
}
