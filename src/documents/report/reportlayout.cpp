#include "documents/report/reportlayout.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <tuple>

#include "documents/report/compiledreport.h"
#include "documents/report/reportformat.h"
#include "documents/report/reporttext.h"
#include "storage/dataset.h"
#include "storage/packedrow.h"

namespace {
// Keep the error list readable when one broken text fails on every row.
constexpr int kMaxErrors = 50;
// How often the monitor is asked (rows).
constexpr int kMonitorEvery = 32;

using Page = CompiledReport::Page;
using Section = CompiledReport::Section;

// A dataset's cell as a report value, read from its listed row without a QVariant where it can.
ReportValue CellValue(const Dataset& source, int row, int column)
{
    const PackedRow* packed = source.ListedRow(row);
    if (!packed || column < 0 || column >= packed->Count())
        return ReportValue::FromVariant(source.Value(row, column));
    qsizetype size = 0;
    switch (packed->KindAt(column)) {
    case PackedRow::Kind::Null:
        return ReportValue::Null();
    case PackedRow::Kind::Int:
        return ReportValue::Of(double(packed->IntAt(column)));
    case PackedRow::Kind::Real:
        return ReportValue::Of(packed->RealAt(column));
    case PackedRow::Kind::Ascii: {
        const char* bytes = packed->BytesAt(column, &size);
        return ReportValue::Of(QString::fromLatin1(bytes, size));
    }
    case PackedRow::Kind::Text: {
        const char* bytes = packed->BytesAt(column, &size);
        return ReportValue::Of(QString::fromUtf8(bytes, size));
    }
    default:
        return ReportValue::FromVariant(packed->Value(column));
    }
}

// True when two rows hold the same cell in `column` (so anything worked out from it alone is the
// same); false when that is not plain from the cells, which are then read as values.
bool SameCell(const Dataset& source, int a, int b, int column)
{
    const PackedRow* x = source.ListedRow(a);
    const PackedRow* y = source.ListedRow(b);
    if (!x || !y || column < 0 || column >= x->Count() || column >= y->Count() ||
        x->KindAt(column) != y->KindAt(column))
        return false;
    qsizetype xSize = 0, ySize = 0;
    switch (x->KindAt(column)) {
    case PackedRow::Kind::Null:
        return true;
    case PackedRow::Kind::Int:
        return x->IntAt(column) == y->IntAt(column);
    case PackedRow::Kind::Real: {
        const double xv = x->RealAt(column), yv = y->RealAt(column);
        return std::memcmp(&xv, &yv, sizeof xv) == 0;
    }
    case PackedRow::Kind::Ascii:
    case PackedRow::Kind::Text:
    case PackedRow::Kind::Blob: {
        const char* xb = x->BytesAt(column, &xSize);
        const char* yb = y->BytesAt(column, &ySize);
        return xSize == ySize && std::memcmp(xb, yb, size_t(xSize)) == 0;
    }
    default:
        return false;
    }
}

} // namespace

// Walks the report's bands over the rows. A build (with a BuildRecord to fill) lays nothing out:
// it finds the pages, evaluates the group conditions and is what the user may stop; it may pause
// between two rows and go on later. Laying out pages first..last (with the record of the build)
// walks the same way up to page `first` without evaluating anything, lays out the pages asked for
// and stops after `last`.
class ReportLayout final : public ExprScope
{
public:
    ReportLayout(const LayoutContext& context, std::vector<ItemStyle>& styles, std::vector<PreparedPage>& pages,
                 ErrorList& errors, ReportMonitor* monitor, BuildRecord* record, const BuildRecord* built,
                 int firstPage, int lastPage)
        : m_context(context), m_pages(pages), m_errors(errors), m_monitor(monitor), m_record(record), m_built(built),
          m_firstPage(firstPage), m_lastPage(lastPage), m_totalPages(built ? built->pages : 0), m_styles(styles),
          m_current(context.current), m_compiled(context.templ, context.bridges, styles)
    {
        for (const QString& error : m_compiled.errors)
            Error(error);
        // The rows of each data band: its dataset's, or as many as it asks for.
        for (Page& page : m_compiled.pages)
            for (Section& s : page.sections) {
                if (!s.data->band->dataSet.isEmpty()) {
                    const Dataset* source = s.bridge >= 0 ? m_context.bridges[size_t(s.bridge)].source : nullptr;
                    s.rows = source ? source->RecordCount() : 0;
                } else {
                    s.rows = std::max(0, s.data->band->rowCount);
                }
                // Pages laid out after the build cover the rows the build covered.
                if (m_built)
                    s.rows = size_t(s.index) < m_built->sectionRows.size() ? m_built->sectionRows[size_t(s.index)] : 0;
                if (m_record) {
                    m_record->sectionRows.push_back(s.rows);
                    m_record->groupChanges.emplace_back(s.groupHeaders.empty() ? 0 : size_t(s.rows));
                }
            }
    }

    // Walks on from where the last run paused, until `pause` or the end.
    void Run(BuildPause pause = {})
    {
        if (!m_begun) {
            m_begun = true;
            m_totalRows = 0;
            for (const Page& page : m_compiled.pages)
                for (const Section& s : page.sections)
                    m_totalRows += s.rows;
        }
        m_resuming = m_paused;
        m_paused = false;
        m_pause = pause;
        m_rowsAtRun = m_rowsDone;
        if (m_monitor)
            m_monitor->Started(m_totalRows);
        for (; m_pageIndex < m_compiled.pages.size(); ++m_pageIndex) {
            if (m_stopped || m_done)
                break;
            RunPage(m_compiled.pages[m_pageIndex]);
            if (m_paused)
                break;
        }
        if (m_record && !m_paused) {
            m_record->pages = m_pageNo;
            m_record->complete = true;
        }
        if (m_monitor)
            m_monitor->Finished();
    }

    void SetMonitor(ReportMonitor* monitor) { m_monitor = monitor; }
    // The pages begun so far.
    int PagesBegun() const { return m_pageNo; }

    // ExprScope ---------------------------------------------------------------------------------

    ReportValue FieldValue(ExprNode& node) override
    {
        if (node.bridge == -2) {
            node.bridge = BridgeIndex(node.name);
            const Dataset* source = node.bridge >= 0 ? m_context.bridges[size_t(node.bridge)].source : nullptr;
            node.column = source ? source->FieldIndex(node.field) : -1;
        }
        if (node.bridge < 0) {
            Error(QStringLiteral("set de date necunoscut: %1").arg(node.name));
            return ReportValue::Null();
        }
        const Dataset* source = m_context.bridges[size_t(node.bridge)].source;
        if (!source)
            return ReportValue::Null(); // an unbound report dataset reads as empty
        if (node.column < 0) {
            Error(QStringLiteral("camp necunoscut: %1.\"%2\"").arg(node.name, node.field));
            return ReportValue::Null();
        }
        return CellValue(*source, m_current[size_t(node.bridge)], node.column);
    }

    std::optional<ReportValue> Variable(const QString& name) override
    {
        const QString n = name.toUpper();
        if (n == QLatin1String("PAGE#") || n == QLatin1String("PAGE"))
            return ReportValue::Of(double(m_pageNo));
        if (n == QLatin1String("TOTALPAGES#") || n == QLatin1String("TOTALPAGES")) {
            // Not known yet while the build goes on: left empty, the page is laid out again later.
            if (m_built && !m_built->complete)
                return ReportValue::Null();
            return ReportValue::Of(double(m_totalPages));
        }
        if (n == QLatin1String("LINE#") || n == QLatin1String("LINE"))
            return ReportValue::Of(double(m_line));
        if (n == QLatin1String("DATE"))
            return ReportValue::Of(m_context.now.date().startOfDay());
        if (n == QLatin1String("TIME") || n == QLatin1String("NOW"))
            return ReportValue::Of(m_context.now);
        for (const auto& v : m_context.variables)
            if (v.first.compare(name, Qt::CaseInsensitive) == 0)
                return v.second;
        return std::nullopt;
    }

    ReportValue Aggregate(const QString& function, ExprNode* argument, const QString& band) override
    {
        const Section* section = m_section;
        if (!band.isEmpty()) {
            section = FindSection(band);
            if (!section) {
                Error(QStringLiteral("%1: banda necunoscuta %2").arg(function, band));
                return ReportValue::Null();
            }
        }
        if (!section)
            section = m_page && !m_page->sections.empty() ? &m_page->sections.front() : nullptr;
        if (!section)
            return ReportValue::Of(0.0);
        // An aggregate in another one's argument is asked again for every row of the outer one and
        // gives the same answer unless a row it reads has moved, so it is worked out once for each
        // such state: nested totals cost the rows times the depth, not the rows to the power of it.
        AggregateKey key;
        if (m_aggregateDepth > 0) {
            key = {function, argument, section, {}};
            for (const int bridge : BridgesRead(argument))
                if (bridge != section->bridge)
                    key.rows.push_back(m_current[size_t(bridge)]);
            if (const auto it = m_aggregates.find(key); it != m_aggregates.end())
                return it->second;
        }
        ++m_aggregateDepth;
        const ReportValue value = Aggregated(function, argument, *section);
        if (--m_aggregateDepth > 0)
            m_aggregates.emplace(std::move(key), value);
        else
            m_aggregates.clear();
        return value;
    }

    ReportValue Aggregated(const QString& function, ExprNode* argument, const Section& section)
    {
        const std::vector<int> rows = RowsFor(section);
        double sum = 0;
        int count = 0;
        std::optional<ReportValue> low, high;
        const int bridge = section.bridge;
        const int saved = bridge >= 0 ? m_current[size_t(bridge)] : 0;
        for (int r : rows) {
            // A page laid out under the user's eyes may be stopped in the middle of a long total.
            if (CutShort())
                break;
            if (bridge >= 0)
                m_current[size_t(bridge)] = r;
            if (!argument) {
                ++count;
                continue;
            }
            const ReportValue v = Evaluate(*argument, *this);
            if (v.IsNull())
                continue;
            ++count;
            bool ok = false;
            const double d = v.ToNumber(&ok);
            if (function == QLatin1String("SUM") || function == QLatin1String("AVG")) {
                if (!ok)
                    Error(QStringLiteral("%1: \"%2\" nu este un numar").arg(function, v.ToText()));
                sum += d;
            } else if (function == QLatin1String("MIN") || function == QLatin1String("MAX")) {
                const ReportValue candidate = ok ? ReportValue::Of(d) : v;
                auto less = [](const ReportValue& a, const ReportValue& b) {
                    if (a.type == ReportValue::Type::Number && b.type == ReportValue::Type::Number)
                        return a.number < b.number;
                    return a.ToText() < b.ToText();
                };
                if (!low || less(candidate, *low))
                    low = candidate;
                if (!high || less(*high, candidate))
                    high = candidate;
            }
        }
        if (bridge >= 0)
            m_current[size_t(bridge)] = saved;
        if (function == QLatin1String("SUM"))
            return ReportValue::Of(sum);
        if (function == QLatin1String("COUNT"))
            return ReportValue::Of(double(count));
        if (function == QLatin1String("AVG"))
            return ReportValue::Of(count ? sum / count : 0.0);
        if (function == QLatin1String("MIN"))
            return low.value_or(ReportValue::Null());
        return high.value_or(ReportValue::Null());
    }

    std::optional<ReportValue> UserFunction(const QString& name, const std::vector<ReportValue>& args) override
    {
        QString error;
        std::optional<ReportValue> v = m_context.CallFunction(name, args, &error);
        if (!error.isEmpty())
            Error(error);
        return v;
    }

    // Laying out under a monitor that stopped: the number of the last page (1-based); 0 otherwise.
    int CutAfter() const { return m_cutAfter; }

    void Error(const QString& message) override
    {
        // Laying pages out again tells only what those pages meet; the build told the rest. A page
        // laid out before the page count is known is laid out again once it is, and tells then
        // (an expression over the count would fail on the empty value in the meantime).
        if (m_built && (!m_emitting || !m_built->complete))
            return;
        m_errors.Add(message);
    }

private:
    int BridgeIndex(const QString& name) const { return CompiledReport::BridgeIndex(m_context.bridges, name); }

    // The report datasets whose fields an expression reads (nested aggregates included).
    const std::vector<int>& BridgesRead(const ExprNode* node)
    {
        const auto known = m_bridgesRead.find(node);
        if (known != m_bridgesRead.end())
            return known->second;
        std::vector<int> out;
        std::vector<const ExprNode*> pending{node};
        while (!pending.empty()) {
            const ExprNode* n = pending.back();
            pending.pop_back();
            if (!n)
                continue;
            if (n->kind == ExprNode::Kind::Field) {
                const int bridge = BridgeIndex(n->name);
                if (bridge >= 0 && std::find(out.begin(), out.end(), bridge) == out.end())
                    out.push_back(bridge);
            }
            for (const auto& arg : n->args)
                pending.push_back(arg.get());
        }
        return m_bridgesRead.emplace(node, std::move(out)).first->second;
    }

    const Section* FindSection(const QString& band) const
    {
        for (const Page& p : m_compiled.pages)
            for (const Section& s : p.sections)
                if (s.data->band->name.compare(band, Qt::CaseInsensitive) == 0)
                    return &s;
        return nullptr;
    }

    std::vector<int> Range(int first, int last) const
    {
        std::vector<int> out;
        for (int r = first; r <= last; ++r)
            out.push_back(r);
        return out;
    }

    // The rows an aggregate covers, by the band being printed.
    std::vector<int> RowsFor(const Section& section) const
    {
        const BandKind kind = m_printing ? m_printing->kind : BandKind::ReportSummary;
        const bool own = &section == m_section;
        switch (kind) {
        case BandKind::PageHeader:
        case BandKind::PageFooter: {
            const auto it = m_rowsOnPage.find(&section);
            return it == m_rowsOnPage.end() ? std::vector<int>{} : it->second;
        }
        case BandKind::GroupFooter:
        case BandKind::GroupHeader:
            if (own && m_level >= 0)
                return Range(m_groupStart[size_t(m_level)], m_row);
            return Range(0, section.rows - 1);
        case BandKind::MasterData:
            return own ? Range(0, m_row) : Range(0, section.rows - 1);
        case BandKind::ReportTitle:
            return {};
        default:
            return Range(0, section.rows - 1);
        }
    }

    double PageHeight() const { return MmToUnits(m_page->page->paperHeightMm); }
    double TopLimit() const { return MmToUnits(m_page->page->topMarginMm); }
    double BottomLimit() const
    {
        return PageHeight() - MmToUnits(m_page->page->bottomMarginMm) -
               (m_page->pageFooter ? m_page->pageFooter->band->height : 0);
    }

    bool Stopped()
    {
        if (m_stopped || m_done)
            return true;
        if (m_built) {
            // Where the user stopped the build, the pages laid out after it stop too.
            if (m_built->stopRows >= 0 && m_rowsDone >= m_built->stopRows)
                m_stopped = true;
            return CutShort() || m_stopped;
        }
        if (m_monitor && ++m_sinceCheck >= kMonitorEvery) {
            m_sinceCheck = 0;
            if (!m_monitor->Continue(m_rowsDone, m_pageNo)) {
                m_stopped = true;
                if (m_record)
                    m_record->stopRows = m_rowsDone;
            }
        }
        return m_stopped;
    }

    // Laying pages out under a monitor (walking up to them costs nothing, filling them may):
    // asks it every few calls; true once it said stop. The page being filled is then the last
    // one, and the band being filled is left out.
    bool CutShort()
    {
        if (m_cutAfter > 0)
            return true;
        if (!m_built || !m_monitor || !m_emitting || m_done || ++m_sinceCheck < kMonitorEvery)
            return false;
        m_sinceCheck = 0;
        if (m_monitor->Continue(m_rowsDone, m_pageNo))
            return false;
        m_cutAfter = m_pageNo;
        m_stopped = true;
        m_done = true;
        return true;
    }

    // The text of a text object on the current row; `number`, when asked for, gets the number it
    // shows in a number format (for the spreadsheets).
    QString TextOf(const CompiledObject& c, std::optional<ShownNumber>* number = nullptr)
    {
        const TemplateObject& o = *c.object;
        QString text;
        int values = 0;
        bool numbers = true;
        bool literals = false;
        for (const TextSegment& s : c.text) {
            if (!s.expression) {
                text += s.literal;
                literals = literals || !s.literal.trimmed().isEmpty();
                continue;
            }
            const ReportValue value = Evaluate(*s.expression, *this);
            ++values;
            if (number && numbers) {
                bool ok = false;
                value.ToNumber(&ok);
                numbers = ok && value.type != ReportValue::Type::DateTime && value.type != ReportValue::Type::Null;
            }
            text += FormatDisplayValue(value, o.format, o.hideZeros);
        }
        // Line breaks as the designer stores them.
        if (text.contains(QLatin1Char('\r')))
            text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        if (number && o.format.kind == FormatKind::Numeric && values == 1 && numbers && !literals)
            *number = DisplayedNumber(text, o.format);
        return text;
    }

    const TextMeasure& MeasureOf(int style)
    {
        if (m_measures.size() < m_styles.size())
            m_measures.resize(m_styles.size());
        std::unique_ptr<TextMeasure>& measure = m_measures[size_t(style)];
        if (!measure)
            measure = std::make_unique<TextMeasure>(m_styles[size_t(style)].font);
        return *measure;
    }

    // The height of a stretching text object that shows `text`: its own, or what its lines need.
    double StretchedHeight(const CompiledObject& c, const QString& text)
    {
        const TemplateObject& o = *c.object;
        return std::max(o.rect.height(),
                        NeededHeight(MeasureOf(c.style), text, m_styles[size_t(c.style)], o.rect.width()));
    }

    // The height of a band where it prints: its own, or for a stretched band what the texts of its
    // stretching objects need on this row. The build works it out; the pages laid out afterwards
    // read it from the build's record, so they break where the build did.
    double BandHeight(const CompiledBand& band)
    {
        const TemplateBand& b = *band.band;
        if (!b.stretched)
            return b.height;
        if (m_built) {
            const std::vector<float>& heights = m_built->stretchedHeights;
            return m_stretched < heights.size() ? double(heights[m_stretched++]) : b.height;
        }
        m_printing = &b;
        double h = b.height;
        for (const CompiledObject& c : band.objects)
            if (c.measured)
                h = std::max(h, c.object->rect.top() + StretchedHeight(c, TextOf(c)));
        // Never taller than a page holds under its header: a text that still does not fit shows
        // that it goes on (PlaceText).
        const double room = BottomLimit() - (m_y < m_bodyTop ? TopLimit() : m_bodyTop);
        const float stored = float(std::min(h, std::max(b.height, room)));
        if (m_record)
            m_record->stretchedHeights.push_back(stored);
        return stored;
    }

    void Emit(const CompiledBand& band, double top, double height)
    {
        m_printing = band.band;
        if (!m_emitting || m_done)
            return;
        PreparedPage& page = m_pages.back();
        const size_t before = page.items.size();
        const double left = MmToUnits(m_page->page->leftMarginMm);
        for (const CompiledObject& c : band.objects) {
            const TemplateObject& o = *c.object;
            PageItem item;
            item.style = c.style;
            item.name = o.name;
            item.rect = o.rect.translated(left, top);
            const bool stretches = band.band->stretched && o.stretch != StretchMode::None;
            if (stretches && o.stretch == StretchMode::MaxHeight)
                item.rect.setHeight(std::max(o.rect.height(), height - o.rect.top()));
            switch (o.type) {
            case ObjectType::Line:
                item.kind = PageItem::Kind::Line;
                if (!o.diagonal) {
                    // A line is drawn along its longer side.
                    if (std::fabs(o.rect.width()) >= std::fabs(o.rect.height()))
                        item.rect.setHeight(0);
                    else
                        item.rect.setWidth(0);
                }
                break;
            case ObjectType::Shape:
                item.kind = o.ellipse ? PageItem::Kind::Ellipse : PageItem::Kind::Rect;
                break;
            case ObjectType::Memo:
            case ObjectType::SysMemo: {
                item.kind = PageItem::Kind::Text;
                item.text = TextOf(c, &item.number);
                if (stretches && c.measured && o.stretch == StretchMode::ActualHeight)
                    item.rect.setHeight(
                        std::max(o.rect.height(), std::min(StretchedHeight(c, item.text), height - o.rect.top())));
                if (item.text.isEmpty() && !o.frameSides && !o.fill.isValid())
                    continue;
                break;
            }
            }
            page.items.push_back(std::move(item));
        }
        // Stopped while its texts were worked out: the band is not shown half made.
        if (m_done)
            page.items.resize(before);
    }

    void PrintBand(const CompiledBand* band, bool mayBreak = true)
    {
        if (!band || m_done)
            return;
        const double h = BandHeight(*band);
        if (mayBreak && m_y + h > BottomLimit() + 0.01 && m_y > m_bodyTop + 0.01)
            NewPage();
        Emit(*band, m_y, h);
        m_y += h;
    }

    void FinishPage(bool last)
    {
        if (m_pageNo == 0 || m_done)
            return;
        const CompiledBand* footer = m_page->pageFooter;
        if (footer && !(m_pageNo == 1 && !footer->band->printOnFirstPage) &&
            !(last && !footer->band->printOnLastPage)) {
            const TemplateBand* saved = m_printing;
            Emit(*footer, PageHeight() - MmToUnits(m_page->page->bottomMarginMm) - footer->band->height,
                 footer->band->height);
            m_printing = saved;
        }
    }

    void NewPage()
    {
        if (m_done)
            return;
        const TemplateBand* saved = m_printing;
        FinishPage(false);
        if (m_built && m_pageNo == m_lastPage + 1) {
            // The last page asked for is complete.
            m_done = true;
            m_emitting = false;
            return;
        }
        ++m_pageNo;
        ++m_pagesOfThisTemplatePage;
        m_rowsOnPage.clear();
        m_emitting = m_built && m_pageNo >= m_firstPage + 1;
        if (m_record)
            m_record->pageTemplate.push_back(m_page->index);
        if (m_emitting) {
            PreparedPage page;
            page.size = QSizeF(MmToUnits(m_page->page->paperWidthMm), PageHeight());
            page.landscape = m_page->page->landscape;
            const TemplatePage& paper = *m_page->page;
            page.margins = QMarginsF(MmToUnits(paper.leftMarginMm), MmToUnits(paper.topMarginMm),
                                     MmToUnits(paper.rightMarginMm), MmToUnits(paper.bottomMarginMm));
            m_pages.push_back(std::move(page));
        }
        m_y = TopLimit();
        const bool firstOfReport = m_pagesOfThisTemplatePage == 1;
        if (firstOfReport && m_page->page->titleBeforeHeader)
            PrintBand(m_page->title, false);
        if (m_page->pageHeader && !(m_pageNo == 1 && !m_page->pageHeader->band->printOnFirstPage))
            PrintBand(m_page->pageHeader, false);
        if (firstOfReport && !m_page->page->titleBeforeHeader)
            PrintBand(m_page->title, false);
        m_bodyTop = m_y;
        if (m_section && m_inSection && m_section->header && m_section->header->band->reprintOnNewPage)
            PrintBand(m_section->header, false);
        m_printing = saved;
    }

    void OpenGroup(size_t level)
    {
        m_groupStart[level] = m_row;
        const CompiledBand* header = m_section->groupHeaders[level];
        m_level = int(level);
        if (header->band->startNewPage && m_y > m_bodyTop + 0.01)
            NewPage();
        PrintBand(header);
    }

    void CloseGroup(size_t level)
    {
        m_level = int(level);
        PrintBand(m_section->groupFooters[level]);
    }

    QString GroupKey(size_t level)
    {
        ExprNode* condition = m_section->conditions[level].get();
        return condition ? Evaluate(*condition, *this).ToText() : QString();
    }

    // True when the condition of group `level` is a field of the section's own list that holds
    // the same cell on row i as on the row before: the condition is then the same without being
    // worked out.
    bool SameGroupCell(const Section& section, size_t level, int i)
    {
        ExprNode* condition = m_section->conditions[level].get();
        if (i == 0 || !condition || condition->kind != ExprNode::Kind::Field || section.bridge < 0)
            return false;
        if (condition->bridge == -2)
            FieldValue(*condition); // names the dataset and the column once
        const Dataset* source = m_context.bridges[size_t(section.bridge)].source;
        return condition->bridge == section.bridge && source && SameCell(*source, i - 1, i, condition->column);
    }

    // The outermost group level whose condition changes at row i (`levels` for none): evaluated
    // by the build, read from its record afterwards.
    size_t ChangedGroup(const Section& section, int i, size_t levels, std::vector<QString>& keys)
    {
        if (m_built) {
            const auto& changes = m_built->groupChanges[size_t(section.index)];
            return size_t(i) < changes.size() ? changes[size_t(i)] : levels;
        }
        size_t changed = levels;
        for (size_t l = 0; l < levels; ++l) {
            // The key of the row before stands: every row since held the same cell.
            if (SameGroupCell(section, l, i))
                continue;
            const QString key = GroupKey(l);
            if (i == 0 || key != keys[l])
                changed = std::min(changed, l);
            keys[l] = key;
        }
        if (i == 0)
            changed = 0;
        if (m_record)
            m_record->groupChanges[size_t(section.index)][size_t(i)] = quint16(changed);
        return changed;
    }

    // A build pauses before row i when its run has walked a row and reached its pause.
    bool PausesAt(int i)
    {
        if (!m_record || m_rowsDone == m_rowsAtRun)
            return false;
        if ((m_pause.pages > 0 && m_pageNo > m_pause.pages) ||
            (m_pause.rows > 0 && m_rowsDone - m_rowsAtRun >= m_pause.rows)) {
            m_paused = true;
            m_resumeRow = i;
            return true;
        }
        return false;
    }

    void RunSection(const Section& section)
    {
        const int bridge = section.bridge;
        auto setRow = [&](int r) {
            m_row = r;
            if (bridge >= 0)
                m_current[size_t(bridge)] = r;
        };
        const size_t levels = section.groupHeaders.size();
        int first = 0;
        if (m_resuming) {
            // Going on where the build paused: the section is begun, its groups open.
            m_resuming = false;
            first = m_resumeRow;
        } else {
            m_section = &section;
            if (section.rows == 0)
                return;
            setRow(0);
            m_level = -1;
            PrintBand(section.header);
            // From here a new page repeats the header when the template asks for it.
            m_inSection = true;
            m_groupStart.assign(levels, 0);
            m_keys.assign(levels, QString());
        }
        std::vector<QString>& keys = m_keys;
        for (int i = first; i < section.rows; ++i) {
            if (PausesAt(i))
                return;
            if (Stopped())
                break;
            setRow(i);
            const size_t changed = levels ? ChangedGroup(section, i, levels, keys) : levels;
            if (changed < levels) {
                if (i > 0) {
                    setRow(i - 1);
                    for (size_t l = levels; l-- > changed;)
                        CloseGroup(l);
                    setRow(i);
                }
                for (size_t l = changed; l < levels; ++l)
                    OpenGroup(l);
            }
            m_level = levels ? int(levels - 1) : -1;
            m_line = i + 1;
            PrintBand(section.data);
            m_rowsOnPage[&section].push_back(i);
            ++m_rowsDone;
        }
        const int last = m_stopped ? m_row : section.rows - 1;
        setRow(last);
        if (!m_stopped) {
            for (size_t l = levels; l-- > 0;)
                CloseGroup(l);
            m_level = -1;
            PrintBand(section.footer);
        }
        m_inSection = false;
    }

    void RunPage(Page& page)
    {
        if (!m_resuming) {
            m_page = &page;
            m_pagesOfThisTemplatePage = 0;
            m_section = nullptr;
            m_printing = nullptr;
            NewPage();
            m_sectionIndex = 0;
        }
        for (; m_sectionIndex < page.sections.size(); ++m_sectionIndex) {
            if (m_stopped || m_done)
                break;
            RunSection(page.sections[m_sectionIndex]);
            if (m_paused)
                return;
        }
        if (!m_stopped) {
            m_section = page.sections.empty() ? nullptr : &page.sections.front();
            m_level = -1;
            PrintBand(page.summary);
        }
        m_printing = nullptr;
        FinishPage(true);
    }

    const LayoutContext& m_context;
    std::vector<PreparedPage>& m_pages;
    ErrorList& m_errors;
    ReportMonitor* m_monitor;
    BuildRecord* m_record;      // the build's, being filled
    const BuildRecord* m_built; // laying pages out after the build
    int m_firstPage;
    int m_lastPage;
    int m_totalPages;
    std::vector<ItemStyle>& m_styles;
    std::vector<std::unique_ptr<TextMeasure>> m_measures; // by style, as they are needed
    size_t m_stretched = 0;                               // stretched bands printed so far
    bool m_emitting = false;
    bool m_done = false;

    std::vector<int> m_current;
    // Compiled for this layout alone: evaluating fills the caches of its expressions.
    CompiledReport m_compiled;
    Page* m_page = nullptr;
    const Section* m_section = nullptr;
    bool m_inSection = false;
    const TemplateBand* m_printing = nullptr;
    std::map<const Section*, std::vector<int>> m_rowsOnPage;
    std::vector<int> m_groupStart;
    int m_level = -1;
    int m_row = 0;
    int m_line = 0;
    int m_pageNo = 0;
    int m_pagesOfThisTemplatePage = 0;
    double m_y = 0;
    double m_bodyTop = 0;
    int m_totalRows = 0;
    int m_rowsDone = 0;
    int m_sinceCheck = 0;
    bool m_stopped = false;
    int m_cutAfter = 0;

    // Where a build run in steps stands between two of them.
    bool m_begun = false;
    BuildPause m_pause;
    int m_rowsAtRun = 0; // rows done when the run began
    bool m_paused = false;
    bool m_resuming = false;
    size_t m_pageIndex = 0;
    size_t m_sectionIndex = 0;
    int m_resumeRow = 0;
    std::vector<QString> m_keys; // the group keys of the section being walked

    // Aggregates worked out within the outermost one being evaluated (see Aggregate).
    struct AggregateKey
    {
        QString function;
        const ExprNode* argument = nullptr;
        const Section* section = nullptr;
        std::vector<int> rows; // the current rows of the other datasets the argument reads
        bool operator<(const AggregateKey& o) const
        {
            return std::tie(function, argument, section, rows) < std::tie(o.function, o.argument, o.section, o.rows);
        }
    };
    std::map<AggregateKey, ReportValue> m_aggregates;
    int m_aggregateDepth = 0;
    std::map<const ExprNode*, std::vector<int>> m_bridgesRead;
};

void ErrorList::Add(const QString& message)
{
    if (seen.contains(message))
        return;
    seen.insert(message);
    if (list.size() < kMaxErrors)
        list << message;
}

SteppedBuild::SteppedBuild(std::shared_ptr<const LayoutContext> context, std::shared_ptr<BuildRecord> record,
                           std::shared_ptr<ErrorList> errors)
    : m_context(std::move(context)), m_record(std::move(record)), m_errors(std::move(errors))
{
    m_walk = std::make_unique<ReportLayout>(*m_context, m_styles, m_none, *m_errors, nullptr, m_record.get(), nullptr,
                                            0, -1);
}

SteppedBuild::~SteppedBuild() = default;

void SteppedBuild::Step(ReportMonitor* monitor, BuildPause pause)
{
    if (m_record->complete)
        return;
    m_walk->SetMonitor(monitor);
    m_walk->Run(pause);
    m_walk->SetMonitor(nullptr);
}

int SteppedBuild::PagesKnown() const
{
    return m_record->complete ? m_record->pages : std::max(0, m_walk->PagesBegun() - 1);
}

int LayOutPages(const LayoutContext& context, const BuildRecord& built, ErrorList& errors, ReportMonitor* monitor,
                int firstPage, int lastPage, std::vector<PreparedPage>& pages)
{
    // The styles were gathered by the build; laying out finds the same ones.
    std::vector<ItemStyle> styles;
    ReportLayout layout(context, styles, pages, errors, monitor, nullptr, &built, firstPage, lastPage);
    layout.Run();
    return layout.CutAfter();
}
